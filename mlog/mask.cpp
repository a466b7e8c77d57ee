/*
 * Masks secrets in a copy of a log message by replacing text in place: the string values of the
 * JSON members whose quoted keys are listed, and the rest of any line after a known prefix. A
 * message with none of the markers comes back unchanged without a scan, otherwise every JSON key
 * is masked before the two line prefixes.
 */
#include "mlog/mask.h"

#include <array>

namespace mlog {
namespace {

// The quotes are part of each key, so a bare word such as userToken in prose, or a longer key such
// as "userTokenX", never matches.
constexpr std::array<std::string_view, 5> kJsonKeys = {"\"userToken\"", "\"roomToken\"",
                                                       "\"password\"", "\"enrollmentToken\"",
                                                       "\"dmToken\""};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Replaces the string value after `"key"` + optional blanks + ':' + blanks.
void mask_json_values(std::string& text, std::string_view key) {
  // Each search resumes one past the key just found, and replacing only touches text after the
  // key, so every occurrence is masked once.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    size_t p = at + key.size();
    while (p < text.size() && is_space(text[p])) ++p;
    if (p >= text.size() || text[p] != ':') continue;
    ++p;
    while (p < text.size() && is_space(text[p])) ++p;
    if (p >= text.size() || text[p] != '"') continue;
    size_t end = p + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end > text.size()) end = text.size();
    text.replace(p + 1, end - p - 1, kMasked);
  }
}

// Replaces what follows `prefix` up to the end of its line.
void mask_line_values(std::string& text, std::string_view prefix) {
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    size_t start = at + prefix.size();
    // The value runs to the first CR or LF, so "a=ice-pwd:0123\r\nm=audio" keeps "\r\nm=audio";
    // without either, it runs to the end of the text.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    text.replace(start, end - start, kMasked);
  }
}

}  // namespace

std::string mask_secrets(std::string_view message) {
  std::string text(message);
  // Cheap exit for the common record without anything to mask.
  if (text.find("oken") == std::string::npos && text.find("password") == std::string::npos &&
      text.find("ice-pwd") == std::string::npos)
    return text;
  for (auto key : kJsonKeys) mask_json_values(text, key);
  mask_line_values(text, "a=ice-pwd:");
  mask_line_values(text, "Enrollment-Token: ");
  return text;
}

}  // namespace mlog
