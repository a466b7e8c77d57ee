/*
 * Converts between the program's UTF-8 text and the byte layouts of registry value data. ToUtf16
 * and FromUtf16 wrap the lossy converters, and the rest build on them: SzBytes and SzText pack and
 * unpack UTF-16LE with a 16-bit terminator, DwordBytes and DwordValue pack and unpack four
 * little-endian bytes, and Utf16Length counts code units by converting.
 */
#include "platform/registry/reg_sz.h"

#include "platform/unicode/utf16.h"

namespace pelora::platform::registry {

std::u16string ToUtf16(std::string_view text) { return unicode::Utf8ToUtf16Lossy(text); }

std::string FromUtf16(std::u16string_view text) { return unicode::Utf16ToUtf8Lossy(text); }

std::size_t Utf16Length(std::string_view text) { return ToUtf16(text).size(); }

std::vector<std::uint8_t> SzBytes(std::string_view text) {
  const std::u16string units = ToUtf16(text);
  std::vector<std::uint8_t> bytes;
  // Room for every code unit plus the terminator, two bytes each: "ab" gives 2 units and 6 bytes,
  // 61 00 62 00 00 00.
  bytes.reserve((units.size() + 1) * 2);
  for (const char16_t u : units) {
    // Low byte first, as little-endian requires.
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::string SzText(std::span<const std::uint8_t> data) {
  std::u16string units;
  // Only whole pairs are read: with 5 bytes the pairs at 0 and 2 are decoded and byte 4 is
  // ignored.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    // The first byte is the low half of the unit, the second the high half.
    const auto u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return FromUtf16(units);
}

std::vector<std::uint8_t> DwordBytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::optional<std::uint32_t> DwordValue(std::span<const std::uint8_t> data) {
  // A 2- or 8-byte blob is refused rather than widened or truncated.
  if (data.size() != 4) return std::nullopt;
  return std::uint32_t(data[0]) | (std::uint32_t(data[1]) << 8) | (std::uint32_t(data[2]) << 16) |
         (std::uint32_t(data[3]) << 24);
}

}  // namespace pelora::platform::registry
