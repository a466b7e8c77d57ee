/*
 * Converts text between UTF-8 and UTF-16, in strict and lossy forms built from one template for
 * each direction. Decoding walks the input one code point at a time. It rejects overlong forms,
 * surrogate values and anything above U+10FFFF, then re-encodes. The strict form returns nullopt
 * at the first bad sequence. The lossy form writes U+FFFD for it and carries on, so its optional
 * is always filled.
 */
#include "platform/windows/wide_text.h"

#include <cstdint>

namespace pelora::win {
namespace {

// Decodes one code point at text[i]; advances i. Returns -1 when malformed.
long decode_utf8(std::string_view text, std::size_t& i) {
  // The caller guarantees that i is below text.size(). The bounds check inside the loop covers
  // only the continuation bytes.
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  long cp = 0;
  long min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte, or a lead byte such as 0xF8, uses up just that one byte.
    ++i;
    return -1;
  }
  std::size_t j = i + 1;
  // Each continuation byte adds 6 bits. For C3 A9, cp = (0x03 << 6) | 0x29 = 0xE9.
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= text.size()) {
      // i stops on the offending byte rather than after it, so that byte is scanned again as a new
      // lead. One truncated sequence therefore costs one replacement, not more.
      i = j;
      return -1;
    }
    const auto b = static_cast<unsigned char>(text[j]);
    if ((b & 0xC0) != 0x80) {
      i = j;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  // The min check rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

void append_utf16(std::u16string& out, long cp) {
  // A code point above the BMP becomes a surrogate pair. 0x1F600 minus 0x10000 is 0xF600, which
  // gives 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

template <bool Strict>
std::optional<std::u16string> to_utf16(std::string_view text) {
  std::u16string out;
  // A UTF-8 byte count is never smaller than the UTF-16 unit count, so this reserve is an upper
  // bound.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const long cp = decode_utf8(text, i);
    if (cp < 0) {
      if constexpr (Strict) return std::nullopt;
      out.push_back(u'\uFFFD');
      continue;
    }
    append_utf16(out, cp);
  }
  return out;
}

template <bool Strict>
std::optional<std::string> to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    // A high surrogate joins the unit after it only if that unit is a low surrogate. Otherwise it
    // falls to the lone-surrogate branch below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if constexpr (Strict) return std::nullopt;
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  // Out-of-range and surrogate values become U+FFFD here as well, so every caller gets well-formed
  // UTF-8.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) { return to_utf16<true>(text); }
std::optional<std::string> Utf16ToUtf8(std::u16string_view text) { return to_utf8<true>(text); }
// The dereference cannot fail, because the non-strict instance never returns nullopt.
std::u16string Utf8ToUtf16Lossy(std::string_view text) { return *to_utf16<false>(text); }
std::string Utf16ToUtf8Lossy(std::u16string_view text) { return *to_utf8<false>(text); }

}  // namespace pelora::win
