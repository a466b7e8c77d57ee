// UTF-8 <-> UTF-16 conversions of window texts and engine strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelora::win {

// Strict: nullopt for malformed UTF-8 (overlong forms, surrogates, stray bytes).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
// Strict: nullopt for an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
// Lenient forms for display texts: malformed input becomes U+FFFD.
std::u16string Utf8ToUtf16Lossy(std::string_view text);
std::string Utf16ToUtf8Lossy(std::u16string_view text);
// Appends one code point; anything that is not a scalar value becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace pelora::win
