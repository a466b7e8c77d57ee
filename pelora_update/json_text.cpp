/*
 * Prepares text for use inside JSON strings. DecodeUtf8 replaces invalid sequences through a round
 * trip via UTF-16, EscapeJsonString escapes quotes, slashes and control bytes, and JsonEscape
 * applies the two in that order.
 */
#include "pelora_update/json_text.h"

#include <fmt/format.h>

#include "platform/registry/reg_sz.h"

namespace pelora::updater {

std::string EscapeJsonString(std::string_view text) {
  std::string out;
  // One eighth more room, for the few characters that usually need escaping.
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '/':
        out += "\\/";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string DecodeUtf8(std::string_view bytes) {
  // Converting to UTF-16 and back is the step that replaces invalid sequences.
  return platform::registry::FromUtf16(platform::registry::ToUtf16(bytes));
}

// Decoding comes first, so the escaping works on text whose bytes are already valid UTF-8.
std::string JsonEscape(std::string_view text) { return EscapeJsonString(DecodeUtf8(text)); }

}  // namespace pelora::updater
