/*
 * Builds a throwaway certificate authority with OpenSSL for tests: a self-signed P-256 CA
 * certificate and the leaf server certificates it signs, returned as PEM text. The CA's key and
 * certificate stay in a private State owned by TestCa; issue() signs each leaf with that key and
 * names the CA as issuer. The CA's PEM can be written to a file or made the process's default
 * trust file through environment variables. Any failed step throws runtime_error.
 */
#include "tests/support/certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace pelora::tests {
namespace {

// Test fixtures may throw: a failure here is a broken test machine.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  // The value is parsed in the issuer and subject context, which the key identifier extensions
  // need.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // X509_add_ext copies the extension, so the local one is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_certificate(EVP_PKEY* key, const std::string& common_name, long from_s, long until_s) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // Version value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 128-bit random serial positive as an ASN.1 integer.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Validity bounds are offsets in seconds from the current time, negative for the past.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_s);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), until_s);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The memory BIO's data is not NUL-terminated, so its length comes from BIO_get_mem_data.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

bool is_ip_address(const std::string& name) {
  return name.find_first_not_of("0123456789.") == std::string::npos ||
         name.find(':') != std::string::npos;
}

constexpr long kDay = 24 * 3600;

}  // namespace

struct TestCa::State {
  Key key;
  Cert cert;
};

TestCa::TestCa(std::string common_name) : state_(std::make_unique<State>()) {
  state_->key = new_key();
  state_->cert = new_certificate(state_->key.get(), common_name, -kDay, 30 * kDay);
  X509* cert = state_->cert.get();
  // Issuer equals subject: the CA certificate is self-signed with its own key below.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  check(X509_sign(cert, state_->key.get(), EVP_sha256()) > 0, "CA signature");
  ca_pem_ = to_pem(cert);
}

TestCa::~TestCa() = default;

void TestCa::write_certificate(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary);
  out << ca_pem_;
  check(static_cast<bool>(out), "writing the CA file");
}

void TestCa::trust_in_process(const std::filesystem::path& path) const {
  // Writes the file first, then sets SSL_CERT_FILE to it and clears SSL_CERT_DIR, the environment
  // variables OpenSSL reads for its default trust locations.
  write_certificate(path);
  ::setenv("SSL_CERT_FILE", path.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
}

PemPair TestCa::issue(const LeafOptions& options) const {
  check(!options.names.empty(), "a leaf needs a name");
  Key key = new_key();
  // An expired leaf was valid from three days ago to one day ago; otherwise from one day ago to
  // thirty days ahead.
  const long from = options.expired ? -3 * kDay : -kDay;
  const long until = options.expired ? -kDay : 30 * kDay;
  // The first name becomes the common name; every name goes into subjectAltName.
  Cert cert = new_certificate(key.get(), options.names.front(), from, until);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(state_->cert.get()));
  std::string names;
  for (const std::string& name : options.names) {
    if (!names.empty()) names += ",";
    names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
  }
  add_extension(cert.get(), state_->cert.get(), NID_subject_alt_name, names);
  add_extension(cert.get(), state_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), state_->cert.get(), NID_ext_key_usage, "serverAuth");
  // keyid:always copies the CA's subject key identifier, set with "hash" in the constructor.
  add_extension(cert.get(), state_->cert.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert.get(), state_->key.get(), EVP_sha256()) > 0, "leaf signature");
  return {to_pem(cert.get()), to_pem(key.get())};
}

}  // namespace pelora::tests
