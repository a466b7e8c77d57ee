// The outcome record of a check or an installer attempt, its texts, and the
// value written as `status`.
#pragma once

#include <cstdint>
#include <string>

namespace pelora::updater {

struct InstallResult {
  std::uint32_t kind = 0;                 // 0 success ... 8 failed check
  std::uint32_t installer_exit_code = 0;  // kind 7
  std::string detail{};                   // kind 6: the signature verifier's message
  std::uint32_t system_error_code = 0;    // kind 1: the failed network call's code

  static InstallResult Success() { return {}; }
};

namespace install_result_kind {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kNetwork = 1;
inline constexpr std::uint32_t kNoTempPath = 2;
inline constexpr std::uint32_t kNoTempFolder = 3;
inline constexpr std::uint32_t kNoInstallerFile = 4;
inline constexpr std::uint32_t kIncompleteDownload = 5;
inline constexpr std::uint32_t kSignature = 6;
inline constexpr std::uint32_t kInstallerFailed = 7;
inline constexpr std::uint32_t kCheckFailed = 8;
}  // namespace install_result_kind

struct UpdateStatus {
  std::string status{};  // "checking", "none", "downloading", "installing", "updated", "failed"
  std::int32_t progress = 0;
  std::string version{};
  InstallResult result{};
};

std::string InstallResultMessage(const InstallResult& result);
std::string InstallerExitCodeName(const InstallResult& result);
// The system's message for the error code, trimmed, with " (0x<code>)"; empty
// for code 0.
std::string SystemErrorText(const InstallResult& result);

// The JSON text written as `status`; every text in it is JSON-escaped.
std::string FormatUpdateStatus(const UpdateStatus& status);

}  // namespace pelora::updater
