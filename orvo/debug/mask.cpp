/*
 * Masks secret member values in a frame by scanning its text once, without parsing it. Bytes
 * outside strings are copied as they are. Each string is copied whole up to the end that
 * string_end finds. When a colon follows a string whose unescaped content matches a name in
 * kSecretKeys, a string value after the colon is replaced by kMask between quotes. A value that is
 * not a string is left as it is.
 */
#include "orvo/debug/mask.h"

#include <array>
#include <charconv>

namespace orvo::debug {

namespace {

constexpr std::array<std::string_view, 2> kSecretKeys{"userToken", "roomToken"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The index just past the string that opens at text[open] (a '"'), or
// text.size() when it is not closed.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (i < text.size()) {
    // A backslash skips the byte after it, so \" does not end the string; a backslash as the last
    // byte steps past the end and the loop returns text.size().
    if (text[i] == '\\') {
      i += 2;
    } else if (text[i] == '"') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return text.size();
}

// The key's text with its escapes undone, far enough to compare it with the
// secret key names (which are plain ASCII).
std::string unescape_key(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    char e = raw[++i];
    if (e == 'u' && i + 4 < raw.size()) {
      unsigned code = 0;
      auto r = std::from_chars(raw.data() + i + 1, raw.data() + i + 5, code, 16);
      if (r.ec == std::errc() && r.ptr == raw.data() + i + 5) {
        out.push_back(code < 0x80 ? static_cast<char>(code) : '?');
        i += 4;
        continue;
      }
    }
    out.push_back(e);
  }
  return out;
}

bool is_secret_key(std::string_view raw) {
  std::string decoded;
  if (raw.find('\\') != std::string_view::npos) {
    decoded = unescape_key(raw);
    raw = decoded;
  }
  for (std::string_view key : kSecretKeys)
    if (raw == key) return true;
  return false;
}

}  // namespace

std::string mask_tokens(std::string_view frame) {
  std::string out;
  out.reserve(frame.size());
  std::size_t i = 0;
  while (i < frame.size()) {
    if (frame[i] != '"') {
      out.push_back(frame[i++]);
      continue;
    }
    std::size_t end = string_end(frame, i);
    out.append(frame.substr(i, end - i));
    std::size_t after = end;
    while (after < frame.size() && is_space(frame[after])) ++after;
    // Requires a colon after the key. end - i >= 2 keeps the length end - i - 2 from wrapping; an
    // empty key "" gives 0.
    bool secret = after < frame.size() && frame[after] == ':' && end - i >= 2 &&
                  is_secret_key(frame.substr(i + 1, end - i - 2));
    i = end;
    if (!secret) continue;
    std::size_t value = after + 1;
    while (value < frame.size() && is_space(frame[value])) ++value;
    if (value == frame.size() || frame[value] != '"') continue;  // not a text
    // Keeps the colon and whitespace as written, and resumes after the old value's end. That end
    // is found even when the string is never closed.
    out.append(frame.substr(end, value - end));
    out.push_back('"');
    out.append(kMask);
    out.push_back('"');
    i = string_end(frame, value);
  }
  return out;
}

}  // namespace orvo::debug
