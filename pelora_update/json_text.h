// Texts placed inside JSON strings of the `status` value and the log records.
#pragma once

#include <string>
#include <string_view>

namespace pelora::updater {

// Backspace, tab, line feed, form feed, carriage return, double quote, slash
// and backslash become their two-character escapes; the other control bytes
// become \u00XX, so that the result is always a valid JSON string body. Bytes
// of 128 and above pass unchanged.
std::string EscapeJsonString(std::string_view text);

// EscapeJsonString of the text with invalid UTF-8 replaced by U+FFFD.
std::string JsonEscape(std::string_view text);

// Text received as UTF-8, decoded once as a whole: invalid sequences become
// U+FFFD.
std::string DecodeUtf8(std::string_view bytes);

}  // namespace pelora::updater
