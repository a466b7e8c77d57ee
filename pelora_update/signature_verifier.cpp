/*
 * Checks the installer's signatures one index at a time through the platform signature layer,
 * reading through the given descriptor when there is one and by path otherwise. The check of index
 * 0 stores how many secondary signatures follow, so index 0 must be checked first: until then the
 * count is 0 and no secondary signature is looked at. Each failure appends a reason, with the
 * index and the file size, to the caller's message. The verifier holds that text by reference, so
 * it must outlive the verifier.
 */
#include "pelora_update/signature_verifier.h"

#include <fmt/format.h>

#include "pelora_update/registry_functions.h"

namespace pelora::updater {

namespace sig = platform::signature;

std::set<std::string> AcceptedSignerNames() { return {"Ostrel Corp.", "Ostrel Co., Ltd."}; }

SignatureVerifier::SignatureVerifier(std::filesystem::path file,
                                     std::set<std::string> accepted_signers, std::string& message,
                                     int fd)
    : file_(std::move(file)), accepted_signers_(std::move(accepted_signers)), message_(message),
      fd_(fd) {}

bool SignatureVerifier::VerifyAllSignatures() {
  if (!VerifySignatureAt(0)) return false;
  // Indices run from 1 up to the count inclusive: a count of 2 checks indices 1 and 2.
  for (std::uint32_t index = 1; index <= secondary_signature_count_; ++index) {
    if (!VerifySignatureAt(index)) return false;
  }
  return true;
}

bool SignatureVerifier::VerifySignatureAt(std::uint32_t index) {
  const sig::SignatureCheck state =
      fd_ >= 0 ? sig::VerifySignature(fd_, index) : sig::VerifySignature(file_, index);
  // The file size is read only when a failure is being reported.
  const auto where = [&] {
    return fmt::format(" Index: {} FileSize: {}", index, GetFileSize64(file_));
  };
  switch (state.result) {
    case sig::kTrusted:
      if (!CheckSignerName(state)) {
        message_ += where();
        return false;
      }
      // Only the answer for index 0 sets the count; counts given for secondary signatures are
      // ignored.
      if (index == 0) secondary_signature_count_ = state.secondary_signature_count;
      return true;
    case sig::TRUST_E_NOSIGNATURE:
      // A no-signature result is split by last_error: these three codes are reported as an
      // unsigned file, and any other code as an invalid signature.
      if (state.last_error == sig::TRUST_E_NOSIGNATURE ||
          state.last_error == sig::TRUST_E_SUBJECT_FORM_UNKNOWN ||
          state.last_error == sig::TRUST_E_PROVIDER_UNKNOWN) {
        message_ += "Not signed." + where();
      } else {
        message_ += "Invalid signature." + where();
      }
      return false;
    case sig::TRUST_E_EXPLICIT_DISTRUST:
      message_ += "Disallowed by the admin or user." + where();
      return false;
    case sig::TRUST_E_SUBJECT_NOT_TRUSTED:
      message_ += "Disallowed by the user." + where();
      return false;
    case sig::CRYPT_E_SECURITY_SETTINGS:
      message_ += "Disallowed by the admin." + where();
      return false;
    default:
      // Every other result, an unknown code included, is a failure, with the code shown in hex.
      message_ += fmt::format("Disallowed by the admin policy. Error: 0x{:x}.", state.result) + where();
      return false;
  }
}

bool SignatureVerifier::CheckSignerName(const sig::SignatureCheck& state) {
  if (state.signer_name.empty()) {
    message_ += "Failed to get the length of the publisher name.";
    return false;
  }
  // The names are compared exactly, so case and punctuation must match.
  if (!accepted_signers_.contains(state.signer_name)) {
    message_ += "Failed to find valid publisher in certificate.";
    return false;
  }
  return true;
}

}  // namespace pelora::updater
