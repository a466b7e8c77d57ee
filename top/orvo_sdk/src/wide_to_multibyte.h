// UTF-16 text (device names, adapter descriptions) to a multibyte string.
#pragma once

#include <cstdint>
#include <string>

namespace velto {

// `length` counts UTF-16 units, -1 for a NUL-terminated text. A null text or
// a failed conversion gives "".
std::string WideToMultiByte(std::uint32_t code_page, const char16_t* text, int length);

}  // namespace velto
