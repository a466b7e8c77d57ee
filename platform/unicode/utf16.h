// UTF-8 <-> UTF-16 conversions, the work Windows programs hand to the system's
// code-page functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelora::unicode {

// Strict: nullopt for malformed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
// Strict: nullopt for an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// Lossy: each maximal ill-formed part of the UTF-8 (the longest start of a
// sequence that could still have been well formed, or one byte) becomes one
// U+FFFD; each unpaired surrogate becomes one U+FFFD.
std::u16string Utf8ToUtf16Lossy(std::string_view text);
std::string Utf16ToUtf8Lossy(std::u16string_view text);

}  // namespace pelora::unicode
