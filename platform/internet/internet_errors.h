// The Win32/WinINet error codes that the internet layer reports, and their
// message texts as the system's message table would give them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelora::platform::internet {

using ErrorCode = std::uint32_t;

namespace error {
inline constexpr ErrorCode kFileNotFound = 2;
inline constexpr ErrorCode kNotEnoughMemory = 8;
inline constexpr ErrorCode kInvalidParameter = 87;
inline constexpr ErrorCode kFileTooLarge = 223;  // a body longer than the caller accepts
inline constexpr ErrorCode kTimeout = 12002;
inline constexpr ErrorCode kInternalError = 12004;
inline constexpr ErrorCode kInvalidUrl = 12005;
inline constexpr ErrorCode kUnrecognizedScheme = 12006;
inline constexpr ErrorCode kNameNotResolved = 12007;
inline constexpr ErrorCode kOperationCancelled = 12017;
inline constexpr ErrorCode kCannotConnect = 12029;
inline constexpr ErrorCode kConnectionAborted = 12030;
inline constexpr ErrorCode kConnectionReset = 12031;
inline constexpr ErrorCode kCertDateInvalid = 12037;
inline constexpr ErrorCode kCertCommonNameInvalid = 12038;
inline constexpr ErrorCode kInvalidCa = 12045;
inline constexpr ErrorCode kCertErrors = 12055;
inline constexpr ErrorCode kInvalidServerResponse = 12152;
inline constexpr ErrorCode kInvalidHeader = 12153;
inline constexpr ErrorCode kRedirectFailed = 12156;
inline constexpr ErrorCode kSecurityChannelError = 12157;
}  // namespace error

// The message text of one of the codes above; nullopt for any other code.
std::optional<std::string_view> error_message(ErrorCode code);

}  // namespace pelora::platform::internet
