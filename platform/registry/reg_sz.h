// Value data as Windows programs store them: REG_SZ as UTF-16LE text with
// its terminator, (length + 1) x 2 bytes, and REG_DWORD as four
// little-endian bytes. Names and texts inside the program are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::platform::registry {

// UTF-16LE of `text` followed by a 16-bit terminator. Invalid UTF-8 bytes
// become U+FFFD.
std::vector<std::uint8_t> SzBytes(std::string_view text);

// The text of REG_SZ data up to its first 16-bit NUL, bounded by the data
// (a missing terminator does not extend it; an odd last byte is ignored).
// Unpaired surrogates become U+FFFD.
std::string SzText(std::span<const std::uint8_t> data);

std::vector<std::uint8_t> DwordBytes(std::uint32_t value);

// The value of four bytes of data; nullopt for any other size.
std::optional<std::uint32_t> DwordValue(std::span<const std::uint8_t> data);

// Length of `text` in UTF-16 code units, the unit of Windows' name limits.
std::size_t Utf16Length(std::string_view text);

// UTF-8 <-> UTF-16 code units.
std::u16string ToUtf16(std::string_view text);
std::string FromUtf16(std::u16string_view text);

}  // namespace pelora::platform::registry
