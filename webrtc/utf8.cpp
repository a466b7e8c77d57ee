/*
 * Validates UTF-8 one sequence at a time and stops at the first fault. It reports where the valid
 * prefix ends, together with the length of the bad sequence, or with no length when the input ends
 * inside a sequence; display() turns either case into text.
 */
#include "webrtc/utf8.h"

#include <fmt/format.h>

namespace webrtc {

std::string Utf8Error::display() const {
  // An absent error_len means the text was cut short, not that a byte was wrong.
  if (error_len)
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t len = bytes.size();
  size_t i = 0;
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (i < len) {
    const unsigned char first = b[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const size_t start = i;
    auto fail = [&](std::optional<size_t> n) { return Utf8Error{start, n}; };
    // The lead bytes 0x80–0xC1 and 0xF5–0xFF get width 0 and fail with length 1 at once.
    int width = first >= 0xC2 && first <= 0xDF   ? 2
                : first >= 0xE0 && first <= 0xEF ? 3
                : first >= 0xF0 && first <= 0xF4 ? 4
                                                 : 0;
    if (width == 0) return fail(1);
    // The second byte's range depends on the first (no overlongs, no
    // surrogates, nothing above U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    if (first == 0xE0) lo = 0xA0;
    if (first == 0xED) hi = 0x9F;
    if (first == 0xF0) lo = 0x90;
    if (first == 0xF4) hi = 0x8F;
    // Truncation is checked before the range check, so a lone 0xE0 at the end of the text is
    // reported as incomplete, not invalid.
    if (start + 1 >= len) return fail(std::nullopt);
    // For example, E0 80 fails here with length 1, because after 0xE0 the lower bound is 0xA0.
    if (b[start + 1] < lo || b[start + 1] > hi) return fail(1);
    for (int k = 2; k < width; ++k) {
      if (start + k >= len) return fail(std::nullopt);
      // The reported length is the count of bytes that were valid so far; for example, E2 82 41
      // fails with length 2.
      if (!cont(b[start + k])) return fail(static_cast<size_t>(k));
    }
    i = start + static_cast<size_t>(width);
  }
  return std::nullopt;
}

}  // namespace webrtc
