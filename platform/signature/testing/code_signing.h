// Tests: code-signing certificates made at run time with the openssl
// command-line tool, signatures made with `openssl cms`, and signed programs
// in the container of signed_file.h.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/signature/signed_file.h"
#include "platform/signature/trust_store.h"

namespace pelora::platform::testing {

struct CodeSigner {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

inline void RunOpenssl(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A self-signed root with a fresh P-256 key, kept in `folder`; names must
// not hold a single quote.
class CodeSigningCa {
 public:
  explicit CodeSigningCa(std::filesystem::path folder, std::string name = "Pelora Test Root")
      : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    certificate_ = folder_ / (Slug(name) + ".pem");
    key_ = folder_ / (Slug(name) + ".key");
    RunOpenssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" +
               name + "' -keyout '" + key_.string() + "' -out '" + certificate_.string() + "'");
  }

  const std::filesystem::path& certificate() const { return certificate_; }

  // Makes the root trusted for code signing under `platform_root`.
  void TrustIn(const std::filesystem::path& platform_root) const {
    const auto folder = platform_root / signature::kTrustedRootsFolder;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(certificate_, folder / certificate_.filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }

  struct LeafOptions {
    bool code_signing = true;
    bool expired = false;
  };
  CodeSigner Issue(const std::string& common_name, LeafOptions options) const {
    const std::string base = (folder_ / Slug(common_name + std::to_string(++serial_))).string();
    CodeSigner signer{base + ".pem", base + ".key"};
    RunOpenssl("req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" +
               common_name + "/O=Ostrel' -keyout '" + signer.key.string() + "' -out '" + base +
               ".csr'");
    WriteBytes(base + ".ext", options.code_signing
                                  ? "extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n"
                                  : "extendedKeyUsage=serverAuth\nkeyUsage=critical,digitalSignature\n");
    RunOpenssl("x509 -req -in '" + base + ".csr' -CA '" + certificate_.string() + "' -CAkey '" +
               key_.string() + "' -set_serial " + std::to_string(serial_) + " -days " +
               (options.expired ? "-1" : "2") + " -extfile '" + base + ".ext' -out '" +
               signer.certificate.string() + "'");
    return signer;
  }
  CodeSigner Issue(const std::string& common_name) const { return Issue(common_name, {}); }

 private:
  static std::string Slug(std::string text) {
    for (char& c : text) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return text;
  }

  std::filesystem::path folder_;
  std::filesystem::path certificate_;
  std::filesystem::path key_;
  mutable int serial_ = 1;
};

// A detached CMS SignedData (DER) over the bytes of `payload`.
inline std::string CmsSign(const std::filesystem::path& payload, const CodeSigner& signer) {
  const auto out = payload.string() + ".sig-" + signer.certificate.stem().string();
  RunOpenssl("cms -sign -binary -md sha256 -in '" + payload.string() + "' -signer '" +
             signer.certificate.string() + "' -inkey '" + signer.key.string() +
             "' -outform DER -out '" + out + "'");
  return ReadBytes(out);
}

// `payload` followed by the signature container.
inline std::string SignedProgram(const std::string& payload,
                                 const std::vector<std::string>& signatures) {
  return payload + signature::MakeSignatureBlock(signatures);
}

}  // namespace pelora::platform::testing
