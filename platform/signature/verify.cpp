/*
 * Checks one signature of a signed program, chosen by its index. The file is mapped read-only,
 * ReadLayout finds the signature blocks from its last bytes, and VerifyMapped decodes the chosen
 * block as CMS SignedData. It first checks the signature over the program bytes. It then builds a
 * store from the trusted roots folder with revocation checking and tests each signer's chain and
 * code-signing usage against it. Every fault yields a SignatureCheck whose result and last_error
 * tell which step failed, and only a full pass sets the signer's name.
 */
#include "platform/signature/verify.h"

#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <system_error>

#include "platform/signature/signed_file.h"
#include "platform/signature/trust_store.h"

namespace pelora::platform::signature {
namespace {

// Lets unique_ptr call an OpenSSL free function chosen at compile time.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Frees the stack and releases each certificate, for stacks whose certificates the holder owns.
void FreeCerts(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
using CertsPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCerts>>;
// Frees only the stack, for stacks whose certificates belong to another object.
void FreeSignerList(STACK_OF(X509) * certs) { sk_X509_free(certs); }
using SignerListPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeSignerList>>;

// A read-only view of the whole file.
class Mapping {
 public:
  // A size of 0 maps nothing and leaves data() null. A failed mmap also leaves it null, which
  // callers tell apart by checking the size.
  explicit Mapping(int fd, std::uint64_t size) : size_(size) {
    if (size == 0) return;
    // PROT_READ with MAP_PRIVATE means the view can never write to the file.
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at != MAP_FAILED) data_ = static_cast<const std::uint8_t*>(at);
  }
  ~Mapping() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const std::uint8_t* data() const { return data_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
};

SignatureCheck Fail(TrustResult result, std::uint32_t last_error) {
  SignatureCheck check;
  check.result = result;
  check.last_error = last_error;
  return check;
}

using CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;

// A revocation list in a file of its own, PEM or DER.
void AddRevocationList(X509_STORE* store, const std::filesystem::path& file) {
  BioPtr in(BIO_new_file(file.c_str(), "rb"));
  if (!in) return;
  // Tries PEM first. If that fails and the file can be rewound, it is read again as DER, and a
  // file that is neither adds nothing.
  CrlPtr list(PEM_read_bio_X509_CRL(in.get(), nullptr, nullptr, nullptr));
  if (!list && BIO_reset(in.get()) == 0) list.reset(d2i_X509_CRL_bio(in.get(), nullptr));
  if (list) X509_STORE_add_crl(store, list.get());
}

// A chain certificate whose issuer has no list in the store is not known to
// be revoked and passes; every other revocation fault stands.
int AllowMissingRevocationList(int ok, X509_STORE_CTX* context) {
  // Runs at each verification step. Only the missing-list error is turned into success, and the
  // error is reset so that it does not remain the result of the check.
  if (ok == 0 && X509_STORE_CTX_get_error(context) == X509_V_ERR_UNABLE_TO_GET_CRL) {
    X509_STORE_CTX_set_error(context, X509_V_OK);
    return 1;
  }
  return ok;
}

// The roots and revocation lists of the store: certificates and lists in
// PEM from *.pem files, a list in PEM or DER from each *.crl file. Every
// chain is checked against the lists, leaf and intermediates included.
StorePtr LoadTrustedRoots() {
  StorePtr store(X509_STORE_new());
  if (!store) return store;
  // CRL_CHECK_ALL extends revocation checking from the leaf to every certificate in the chain.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  X509_STORE_set_verify_cb(store.get(), AllowMissingRevocationList);
  const auto folder = TrustedRootsFolder();
  if (!folder) return store;
  std::error_code ec;
  // The error_code overload does not throw on a missing or unreadable folder. The loop then sees
  // no entries, and no root is trusted.
  for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    if (entry.path().extension() == ".pem") {
      // The load result is ignored, so a bad file simply adds nothing.
      X509_STORE_load_file(store.get(), entry.path().c_str());
    } else if (entry.path().extension() == ".crl") {
      AddRevocationList(store.get(), entry.path());
    }
  }
  // Drops the errors left by files that failed to load, so the queue holds nothing stale after the
  // store is built.
  ERR_clear_error();
  return store;
}

// Errors not listed here map to CERT_E_CHAINING.
TrustResult ChainError(int x509_error) {
  switch (x509_error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CERT_E_EXPIRED;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_CERT_REJECTED:
      return TRUST_E_EXPLICIT_DISTRUST;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_E_WRONG_USAGE;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_E_REVOKED;
    // A list that is there but cannot be relied on: out of date, or not
    // signed by the issuer it names.
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
      return CERT_E_REVOCATION_FAILURE;
    default:
      return CERT_E_CHAINING;
  }
}

// Meant for code signing: the extended key usage names it, and a key usage,
// when present, allows digital signatures.
bool IsCodeSigningCertificate(X509* leaf) {
  // A leaf without any extended key usage is refused rather than taken as allowed for every use.
  if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0) return false;
  if ((X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0) return false;
  // X509_get_key_usage reports every bit set when the extension is absent, so a leaf without key
  // usage passes.
  return (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) != 0;
}

std::string NameEntry(X509_NAME* name, int nid) {
  // Only the first entry of that kind is used.
  const int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return {};
  unsigned char* utf8 = nullptr;
  const int length =
      ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
  if (length < 0) return {};
  // ASN1_STRING_to_UTF8 allocated the buffer, so it is freed once copied.
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

std::string SimpleDisplayName(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  // Falls back from common name to organization to e-mail address. An empty entry counts as
  // missing.
  for (const int nid : {NID_commonName, NID_organizationName, NID_pkcs9_emailAddress}) {
    if (std::string text = NameEntry(subject, nid); !text.empty()) return text;
  }
  return {};
}

// The signer's chain up to a trusted root, valid now, for code signing.
TrustResult CheckSigner(X509* signer, STACK_OF(X509) * carried, X509_STORE* roots) {
  StoreCtxPtr context(X509_STORE_CTX_new());
  // carried supplies the intermediates embedded in the signature, and roots supplies the anchors
  // and revocation lists.
  if (!context || X509_STORE_CTX_init(context.get(), roots, signer, carried) != 1) {
    return CERT_E_CHAINING;
  }
  if (X509_verify_cert(context.get()) != 1) {
    return ChainError(X509_STORE_CTX_get_error(context.get()));
  }
  // Usage is tested only once the chain passes, so a chain fault is reported ahead of wrong usage.
  return IsCodeSigningCertificate(signer) ? kTrusted : CERT_E_WRONG_USAGE;
}

SignatureCheck VerifyMapped(const std::uint8_t* file, const SignedLayout& layout,
                            std::uint32_t index) {
  // The caller has already checked that index is within the block list.
  const auto [offset, size] = layout.signatures[index];
  const unsigned char* der = file + offset;
  // d2i moves der past what it parsed. Requiring der to land exactly at the block's end rejects
  // trailing bytes inside the block.
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(size)));
  if (!cms || der != file + offset + size || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
      sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) < 1) {
    return Fail(TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG);
  }
  // BIO_new_mem_buf takes an int length, so larger content is refused before the cast.
  if (layout.content_size > static_cast<std::uint64_t>(INT_MAX)) {
    return Fail(TRUST_E_SUBJECT_FORM_UNKNOWN, TRUST_E_SUBJECT_FORM_UNKNOWN);
  }
  BioPtr content(BIO_new_mem_buf(file, static_cast<int>(layout.content_size)));
  if (!content) return Fail(TRUST_E_PROVIDER_UNKNOWN, TRUST_E_PROVIDER_UNKNOWN);

  // First the signature over the bytes, then each signer's chain on its own,
  // so that the answer says which of the two failed.
  ERR_clear_error();
  // With CMS_NO_SIGNER_CERT_VERIFY, this checks only the signature over the bytes and not the
  // chains, which are tested below. CMS_BINARY compares the bytes without line-ending translation.
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    // The last queued error decides the result. A missing signer certificate is reported on its
    // own, and every other failure counts as a bad digest.
    const unsigned long reason = ERR_GET_REASON(ERR_peek_last_error());
    ERR_clear_error();
    return Fail(reason == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND ? TRUST_E_NO_SIGNER_CERT
                                                             : TRUST_E_BAD_DIGEST,
                0);
  }
  // The stack's certificates belong to cms, which is why the pointer frees only the list.
  SignerListPtr signers(CMS_get0_signers(cms.get()));
  CertsPtr carried(CMS_get1_certs(cms.get()));
  if (!signers || sk_X509_num(signers.get()) < 1) return Fail(TRUST_E_NO_SIGNER_CERT, 0);
  // The store is built afresh on every call, so changes in the folder apply from the next check.
  const StorePtr roots = LoadTrustedRoots();
  if (!roots) return Fail(TRUST_E_PROVIDER_UNKNOWN, TRUST_E_PROVIDER_UNKNOWN);
  // Every signer in the block must pass. The first failure is returned as both result and
  // last_error.
  for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
    if (const TrustResult result = CheckSigner(sk_X509_value(signers.get(), i), carried.get(),
                                               roots.get());
        result != kTrusted) {
      return Fail(result, result);
    }
  }
  SignatureCheck check;
  check.result = kTrusted;
  // The first signer gives the name.
  check.signer_name = SimpleDisplayName(sk_X509_value(signers.get(), 0));
  if (index == 0) {
    // Only a check of index 0 reports how many other blocks the file holds.
    check.secondary_signature_count = static_cast<std::uint32_t>(layout.signatures.size() - 1);
  }
  return check;
}

}  // namespace

SignatureCheck VerifySignature(int fd, std::uint32_t index) {
  struct stat info {};
  // Only regular files are checked. A directory, a pipe or a failed fstat counts as unsigned, with
  // a subject error.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return Fail(TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN);
  }
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  const Mapping mapping(fd, file_size);
  if (file_size > 0 && mapping.data() == nullptr) {
    return Fail(TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN);
  }
  // For example, a 1000-byte file hands ReadLayout its last 268 bytes, and a 100-byte file hands
  // it all 100.
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kMaxTailBytes));
  LayoutError why = LayoutError::kNoTrailer;
  const auto layout = ReadLayout(
      file_size,
      tail == 0 ? std::span<const std::uint8_t>()
                : std::span<const std::uint8_t>(mapping.data() + file_size - tail, tail),
      &why);
  if (!layout) {
    // A missing trailer and a malformed one both mean no signature, and last_error tells them
    // apart.
    return why == LayoutError::kNoTrailer ? Fail(TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE)
                                          : Fail(TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG);
  }
  // An index past the last block reads as no signature rather than as a fault.
  if (index >= layout->signatures.size()) return Fail(TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE);
  return VerifyMapped(mapping.data(), *layout, index);
}

SignatureCheck VerifySignature(const std::filesystem::path& file, std::uint32_t index) {
  // O_CLOEXEC keeps the descriptor from passing into programs this process later runs.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN);
  // The descriptor overload unmaps before returning, and the descriptor is closed whatever the
  // result.
  SignatureCheck check = VerifySignature(fd, index);
  ::close(fd);
  return check;
}

}  // namespace pelora::platform::signature
