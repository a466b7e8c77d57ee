/*
 * Gives the fixed message text for an internet error code by a linear search of a constant table
 * of code and text pairs; a code with no entry gives nullopt.
 */
#include <array>
#include <utility>

#include "platform/internet/internet_errors.h"

namespace pelora::platform::internet {

std::optional<std::string_view> error_message(ErrorCode code) {
  // Built at compile time and kept in static storage, so each returned view points at a string
  // literal and stays valid for the life of the program; the declared count of 20 matches the
  // entries listed.
  static constexpr std::array<std::pair<ErrorCode, std::string_view>, 20> kTexts{{
      {error::kFileNotFound, "The system cannot find the file specified."},
      {error::kNotEnoughMemory,
       "Not enough memory resources are available to process this command."},
      {error::kFileTooLarge, "The file size exceeds the limit allowed and cannot be saved."},
      {error::kTimeout, "The operation timed out"},
      {error::kInternalError, "An internal error occurred in the internet functions"},
      {error::kInvalidUrl, "The URL is invalid"},
      {error::kUnrecognizedScheme, "The URL does not use a recognized protocol"},
      {error::kNameNotResolved, "The server name or address could not be resolved"},
      {error::kOperationCancelled, "The operation was canceled"},
      {error::kCannotConnect, "A connection with the server could not be established"},
      {error::kConnectionAborted, "The connection with the server was terminated abnormally"},
      {error::kConnectionReset, "The connection with the server was reset"},
      {error::kCertDateInvalid, "The date in the certificate is invalid or has expired"},
      {error::kCertCommonNameInvalid,
       "The host name in the certificate is invalid or does not match"},
      {error::kInvalidCa, "The certificate authority is invalid or incorrect"},
      {error::kCertErrors, "The certificate is invalid"},
      {error::kInvalidServerResponse, "The server returned an invalid or unrecognized response"},
      {error::kInvalidHeader, "The supplied HTTP header is invalid"},
      {error::kRedirectFailed, "The HTTP redirect request failed"},
      {error::kSecurityChannelError, "A security error occurred"},
  }};
  // The first matching entry wins, so a code listed twice would give its first text. For example
  // 12029 returns the connection text, while 5 runs past every entry to nullopt.
  for (const auto& [known, text] : kTexts) {
    if (known == code) return text;
  }
  return std::nullopt;
}

}  // namespace pelora::platform::internet
