/*
 * Converts text between UTF-8 and UTF-16 in strict and lossy forms. to_utf16 walks the bytes with
 * sequence_length and decodes each well-formed sequence into one or two units. On an ill-formed
 * spot the strict form returns nullopt, and the lossy form emits one U+FFFD and skips the part
 * that ill_formed_length measures. to_utf8 joins surrogate pairs and hands each code point to
 * append_utf8, refusing or replacing lone surrogates.
 */
#include "platform/unicode/utf16.h"

#include <cstdint>

#include "platform/unicode/utf8.h"

namespace pelora::unicode {
namespace {

// Bytes of the maximal ill-formed part at p: the lead byte and the
// continuation bytes that a well-formed sequence could have had after it.
std::size_t ill_formed_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  std::size_t want = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    want = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    want = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    want = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  // Only the second byte has the narrowed range; the later ones take any continuation byte. For ED
  // A0 80, hi is 9F, so A0 fails and 1 is returned; A0 and 80 are not leads, so each is its own
  // part, giving three U+FFFD.
  std::size_t n = 1;
  for (; n <= want && p + n < end; ++n) {
    if (p[n] < lo || p[n] > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return n;
}

char32_t decode(const unsigned char* p, std::size_t n) {
  if (n == 1) return p[0];
  // The lead keeps its low 7-n bits, masked by 1F, 0F or 07 for n = 2, 3, 4. For example, C3 A9
  // gives (3 << 6) | 29 = U+E9.
  char32_t cp = p[0] & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return cp;
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    // For U+1F600 this gives F600, so the units are D800 + 3D and DC00 + 200, that is D83D DE00.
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
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (const std::size_t n = sequence_length(p, end); n != 0) {
      append_utf16(out, decode(p, n));
      p += n;
      continue;
    }
    if constexpr (Strict) return std::nullopt;
    out.push_back(static_cast<char16_t>(kReplacement));
    p += ill_formed_length(p, end);
  }
  return out;
}

template <bool Strict>
std::optional<std::string> to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if constexpr (Strict) return std::nullopt;
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) { return to_utf16<true>(text); }
std::optional<std::string> Utf16ToUtf8(std::u16string_view text) { return to_utf8<true>(text); }
// Dereferencing is valid here because the lossy form never returns nullopt.
std::u16string Utf8ToUtf16Lossy(std::string_view text) { return *to_utf16<false>(text); }
std::string Utf16ToUtf8Lossy(std::u16string_view text) { return *to_utf8<false>(text); }

}  // namespace pelora::unicode
