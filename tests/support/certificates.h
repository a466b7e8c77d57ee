// Test certificates made at run time with OpenSSL: a CA of the test run and
// server certificates it issues. No key is ever stored in the source tree.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pelora::tests {

struct PemPair {
  std::string certificate;  // PEM, the leaf followed by nothing else
  std::string private_key;  // PEM, PKCS#8
};

class TestCa {
 public:
  // A new self-signed CA with a fresh P-256 key.
  explicit TestCa(std::string common_name = "Pelora Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certificate_pem() const { return ca_pem_; }
  // Writes the CA certificate to `path` (for a client's CA file).
  void write_certificate(const std::filesystem::path& path) const;
  // Writes the CA certificate to `path` and makes it the only trust store of
  // this process's TLS clients (SSL_CERT_FILE set, SSL_CERT_DIR cleared).
  void trust_in_process(const std::filesystem::path& path) const;

  struct LeafOptions {
    // Subject alternative names: DNS names, or IP addresses written as such.
    std::vector<std::string> names{"localhost", "127.0.0.1"};
    bool expired = false;
  };
  PemPair issue(const LeafOptions& options) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string ca_pem_;
};

}  // namespace pelora::tests
