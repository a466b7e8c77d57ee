// Checks one signature of a signed program (signed_file.h) the way the
// system's trust verifier answers: a result code, the thread's last error
// beside it, and on success the signer's leaf certificate name.
//
// A signature is trusted when its CMS SignedData verifies over the program's
// bytes (digest and signature), its signer's certificate chains to one of
// the trusted roots (trust_store.h) with every certificate valid now and
// none of them revoked by a list of the store, and the signer's certificate
// is meant for code signing. A certificate whose issuer has no list in the
// store is taken as not revoked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace pelora::platform::signature {

using TrustResult = std::uint32_t;  // an HRESULT

inline constexpr TrustResult kTrusted = 0;
inline constexpr TrustResult TRUST_E_PROVIDER_UNKNOWN = 0x800B0001;
inline constexpr TrustResult TRUST_E_SUBJECT_FORM_UNKNOWN = 0x800B0003;
inline constexpr TrustResult TRUST_E_SUBJECT_NOT_TRUSTED = 0x800B0004;
inline constexpr TrustResult TRUST_E_NOSIGNATURE = 0x800B0100;
inline constexpr TrustResult CERT_E_EXPIRED = 0x800B0101;
inline constexpr TrustResult CERT_E_UNTRUSTEDROOT = 0x800B0109;
inline constexpr TrustResult CERT_E_CHAINING = 0x800B010A;
inline constexpr TrustResult CERT_E_REVOKED = 0x800B010C;
inline constexpr TrustResult CERT_E_REVOCATION_FAILURE = 0x800B010E;
inline constexpr TrustResult CERT_E_WRONG_USAGE = 0x800B0110;
inline constexpr TrustResult TRUST_E_EXPLICIT_DISTRUST = 0x800B0111;
inline constexpr TrustResult TRUST_E_BAD_DIGEST = 0x80096010;
inline constexpr TrustResult TRUST_E_NO_SIGNER_CERT = 0x80096002;
inline constexpr TrustResult CRYPT_E_SECURITY_SETTINGS = 0x80092026;
inline constexpr TrustResult CRYPT_E_ASN1_BADTAG = 0x8009310B;

struct SignatureCheck {
  TrustResult result = TRUST_E_NOSIGNATURE;
  // What the verifier leaves as the thread's last error: for
  // TRUST_E_NOSIGNATURE it tells an unsigned file (TRUST_E_NOSIGNATURE,
  // TRUST_E_SUBJECT_FORM_UNKNOWN) from a damaged signature (another code).
  std::uint32_t last_error = 0;
  // Trusted only: the simple display name of the signer's certificate (its
  // common name, else its organisation, else its first e-mail address).
  std::string signer_name;
  // Index 0 only: how many signatures follow the first one.
  std::uint32_t secondary_signature_count = 0;
};

// Checks signature `index` (0 the first) of the file. The file is opened
// once and read through that one handle.
SignatureCheck VerifySignature(const std::filesystem::path& file, std::uint32_t index);
// The same for an open file, read from its start.
SignatureCheck VerifySignature(int fd, std::uint32_t index);

}  // namespace pelora::platform::signature
