/*
 * Turns an InstallResult into readable texts and builds the JSON `status` value.
 * InstallResultMessage maps each kind to a fixed sentence. InstallerExitCodeName looks the
 * installer's exit code up in a fixed table. SystemErrorText asks the internet layer for a network
 * error's message. FormatUpdateStatus puts the status, progress and version together with the
 * kind's message, and adds the exit code's name only for a failed installer.
 */
#include "pelora_update/install_result.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "pelora_update/json_text.h"
#include "platform/internet/internet_errors.h"

namespace pelora::updater {
namespace {

// Searched one entry at a time. A code not in the table, such as 2 or 30, gets the "UNKNOWN EXIT
// CODE" text instead.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 67> kExitCodeNames{{
    {0, "SUCCESS_EXIT_CODE"},
    {1, "GENERIC_ERROR"},
    {3, "EXISTING_VERSION_LAUNCHED"},
    {4, "HIGHER_VERSION_EXISTS"},
    {5, "USER_LEVEL_INSTALL_EXISTS"},
    {6, "SYSTEM_LEVEL_INSTALL_EXISTS"},
    {7, "INSTALL_FAILED"},
    {8, "SETUP_PATCH_FAILED"},
    {9, "OS_NOT_SUPPORTED"},
    {10, "OS_ERROR"},
    {11, "TEMP_DIR_FAILED"},
    {12, "UNCOMPRESSION_FAILED"},
    {13, "INVALID_ARCHIVE"},
    {14, "INSUFFICIENT_RIGHTS"},
    {15, "PELORA_NOT_INSTALLED"},
    {16, "PELORA_RUNNING"},
    {17, "UNINSTALL_CONFIRMED"},
    {18, "UNINSTALL_DELETE_PROFILE"},
    {19, "UNINSTALL_SUCCESSFUL"},
    {20, "UNINSTALL_FAILED"},
    {21, "UNINSTALL_CANCELLED"},
    {22, "UNKNOWN_STATUS"},
    {23, "RENAME_SUCCESSFUL"},
    {24, "RENAME_FAILED"},
    {25, "EULA_REJECTED"},
    {26, "EULA_ACCEPTED"},
    {27, "EULA_ACCEPTED_OPT_IN"},
    {28, "INSTALL_DIR_IN_USE"},
    {29, "UNINSTALL_REQUIRES_REBOOT"},
    {31, "SAME_VERSION_REPAIR_FAILED"},
    {32, "REENTRY_SYS_UPDATE"},
    {33, "SXS_OPTION_NOT_SUPPORTED"},
    {42, "APPLY_DIFF_PATCH_FAILED"},
    {47, "INVALID_STATE_FOR_OPTION"},
    {49, "PATCH_INVALID_ARGUMENTS"},
    {50, "DIFF_PATCH_SOURCE_MISSING"},
    {53, "UNSUPPORTED_OPTION"},
    {54, "CPU_NOT_SUPPORTED"},
    {55, "REENABLE_UPDATES_SUCCEEDED"},
    {56, "REENABLE_UPDATES_FAILED"},
    {57, "UNPACKING_FAILED"},
    {60, "SETUP_SINGLETON_ACQUISITION_FAILED"},
    {61, "SETUP_SINGLETON_RELEASED"},
    {62, "DELETE_OLD_VERSIONS_SUCCESS"},
    {63, "DELETE_OLD_VERSIONS_TOO_MANY_ATTEMPTS"},
    {64, "STORE_DMTOKEN_FAILED"},
    {65, "STORE_DMTOKEN_SUCCESS"},
    {66, "MAX_INSTALL_STATUS"},
    {101, "GENERIC_INITIALIZATION_FAILURE"},
    {105, "COMMAND_STRING_OVERFLOW"},
    {107, "WAIT_FOR_PROCESS_FAILED"},
    {108, "PATH_STRING_OVERFLOW"},
    {109, "UNABLE_TO_GET_WORK_DIRECTORY"},
    {110, "UNABLE_TO_FIND_REGISTRY_KEY"},
    {111, "PATCH_NOT_FOR_INSTALLED_VERSION"},
    {112, "UNABLE_TO_EXTRACT_PELORA_ARCHIVE"},
    {113, "UNABLE_TO_EXTRACT_SETUP_BL"},
    {115, "UNABLE_TO_EXTRACT_SETUP_EXE"},
    {116, "UNABLE_TO_EXTRACT_SETUP"},
    {117, "UNABLE_TO_SET_DIRECTORY_ACL"},
    {118, "INVALID_OPTION"},
    {119, "SETUP_PATCH_FAILED_FILE_NOT_FOUND"},
    {120, "SETUP_PATCH_FAILED_PATH_NOT_FOUND"},
    {121, "SETUP_PATCH_FAILED_COULD_NOT_CREATE_PROCESS"},
    {122, "RUN_SETUP_FAILED_FILE_NOT_FOUND"},
    {123, "RUN_SETUP_FAILED_PATH_NOT_FOUND"},
    {124, "RUN_SETUP_FAILED_COULD_NOT_CREATE_PROCESS"},
}};

// The system's message table knows the network codes of the internet layer;
// for any other code the lookup fails as it would with
// ERROR_MR_MID_NOT_FOUND.
constexpr std::uint32_t kMessageNotFound = 317;

// Text made only of white space gives an empty view. Example: "  text\r\n" gives "text".
std::string_view trim_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

// Only kind 6 adds a detail, in parentheses after the sentence. Kinds above 8 give an empty text.
std::string InstallResultMessage(const InstallResult& result) {
  switch (result.kind) {
    case 0:
      return "Installation has been succeeded.";
    case 1:
      return "Check Network Connection...";
    case 2:
      return "Failed to get temporary directory path for installation.";
    case 3:
      return "Failed to create temporary directory for installation.";
    case 4:
      return "Failed to create temporary file for Ostrel Pelora installer binary file.";
    case 5:
      return "Failed to download Ostrel Pelora installer binary file.";
    case 6:
      return "Failed to verify Ostrel certificate." + fmt::format(" ({})", result.detail);
    case 7:
      return "Failed to install Ostrel Pelora.";
    case 8:
      return "Failed to check update.";
    default:
      return {};
  }
}

std::string InstallerExitCodeName(const InstallResult& result) {
  for (const auto& [code, name] : kExitCodeNames) {
    if (code == result.installer_exit_code) return std::string(name);
  }
  // Example: exit code 2 gives "UNKNOWN EXIT CODE (Exit Code: 2)".
  return fmt::format("UNKNOWN EXIT CODE (Exit Code: {})", result.installer_exit_code);
}

std::string SystemErrorText(const InstallResult& result) {
  const std::uint32_t code = result.system_error_code;
  if (code == 0) return {};
  if (const auto text = platform::internet::error_message(code)) {
    // The message is trimmed because system messages can end in a line break. The code follows in
    // upper-case hex.
    return fmt::format("{} (0x{:X})", trim_space(*text), code);
  }
  // The first hex field is always 0x13D (317). Example: code 12345 gives "Error (0x13D) while
  // retrieving error. (0x3039)".
  return fmt::format("Error (0x{:X}) while retrieving error. (0x{:X})", kMessageNotFound, code);
}

std::string FormatUpdateStatus(const UpdateStatus& status) {
  // The doubled brace is fmt's literal "{". The head is left open so that each case below can add
  // its fields and close it.
  const std::string head =
      fmt::format(R"({{ "status": "{}", "progress": {}, "version": "{}")",
                  JsonEscape(status.status), status.progress, JsonEscape(status.version));
  // Computed for every kind but used only by the failure cases; kind 0 drops it.
  const std::string error = JsonEscape(InstallResultMessage(status.result));
  switch (status.result.kind) {
    case install_result_kind::kSuccess:
      return head + " }";
    case install_result_kind::kInstallerFailed:
      // Only kind 7 carries "exit_code", as its name from the table, JSON-escaped.
      return head + fmt::format(R"(, "error_code": "{}", "exit_code": "{}" }})", error,
                                JsonEscape(InstallerExitCodeName(status.result)));
    default:
      return head + fmt::format(R"(, "error_code": "{}" }})", error);
  }
}

}  // namespace pelora::updater
