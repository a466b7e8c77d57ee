#include "orvo/debug/debug_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace orvo::debug {

namespace {

// Decodes one UTF-8 sequence at text[i]; a malformed byte gives U+FFFD and
// a length of one.
char32_t decode(std::string_view text, std::size_t i, std::size_t& length) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
  // continuation byte or 0xF8 and above gives 0, which is treated as malformed.
  std::size_t n = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 0;
  if (n == 0 || i + n > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  // Clears the length marker; for n = 2, 0x7F >> 2 is 0x1F, so lead byte 0xC3 keeps 0x03, while a
  // single byte keeps all its bits.
  char32_t cp = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  length = n;
  return cp;
}

struct Range {
  char32_t first;
  char32_t last;
};

// Characters that a log line would not show: controls, invisible format
// characters, private use, and the common blocks of combining marks (which
// would otherwise attach to the quote before them).
constexpr Range kEscaped[] = {
    {0x00, 0x1F},     {0x7F, 0x9F},     {0xAD, 0xAD},     {0x300, 0x36F},     {0x483, 0x489},
    {0x591, 0x5BD},   {0x610, 0x61C},   {0x64B, 0x65F},   {0x6D6, 0x6DD},     {0x180B, 0x180F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2028, 0x202E},   {0x2060, 0x206F},
    {0x20D0, 0x20FF}, {0x3099, 0x309A}, {0xD800, 0xDFFF}, {0xE000, 0xF8FF},   {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool escaped(char32_t cp) {
  for (const Range& r : kEscaped)
    if (cp >= r.first && cp <= r.last) return true;
  return false;
}

void append_hex_escape(std::string& out, char32_t cp) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

void fmt_debug(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    char32_t cp = decode(text, i, length);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (escaped(cp) || (cp == 0xFFFD && length == 1)) {
          append_hex_escape(out, cp);
        } else {
          // Copies the input's own bytes rather than re-encoding cp.
          out.append(text.data() + i, length);
        }
    }
    i += length;
  }
  out.push_back('"');
}

void fmt_debug(std::string& out, bool value) { out += value ? "true" : "false"; }

void fmt_debug(std::string& out, std::uint32_t value) { out += std::to_string(value); }

void fmt_debug(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void fmt_debug(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  double magnitude = std::fabs(value);
  // Zero is left out so that it stays fixed and prints "0.0".
  if (magnitude >= 1e16 || (magnitude != 0 && magnitude < 1e-4)) {
    // to_chars writes "1.5e+16" / "1e-05"; the log form is "1.5e16" / "1e-5".
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = s.find('e');
    out.append(s.substr(0, e + 1));
    std::string_view exponent = s.substr(e + 1);
    if (!exponent.empty() && exponent.front() == '-') {
      out += '-';
      exponent.remove_prefix(1);
    } else if (!exponent.empty() && exponent.front() == '+') {
      exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out.append(exponent);
    return;
  }
  // Without a precision, to_chars writes the shortest digits that read back; 3.0 comes out as "3"
  // and gets ".0" below.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out.append(s);
  if (s.find('.') == std::string_view::npos) out += ".0";
}

}  // namespace orvo::debug
