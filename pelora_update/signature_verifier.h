// The installer's signature check: every signature of the file must be
// trusted and made by one of the accepted signers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "platform/signature/verify.h"

namespace pelora::updater {

// The maker's legal names as they stand in its code-signing certificates.
std::set<std::string> AcceptedSignerNames();

class SignatureVerifier {
 public:
  // `fd`, when not -1, is an open handle on `file` through which the file is
  // read, so that what is checked is what the handle's holder runs.
  SignatureVerifier(std::filesystem::path file, std::set<std::string> accepted_signers,
                    std::string& message, int fd = -1);

  // Signature 0, then each secondary one; the first failure ends the check.
  bool VerifyAllSignatures();
  bool VerifySignatureAt(std::uint32_t index);
  bool CheckSignerName(const platform::signature::SignatureCheck& state);

  std::uint32_t secondary_signature_count() const { return secondary_signature_count_; }

 private:
  std::filesystem::path file_;
  std::set<std::string> accepted_signers_;
  std::string& message_;
  std::uint32_t secondary_signature_count_ = 0;
  int fd_ = -1;
};

}  // namespace pelora::updater
