// UTF-8 <-> UTF-16 conversions of window texts and engine strings.
#pragma once

#include "platform/unicode/utf16.h"
#include "platform/unicode/utf8.h"

namespace pelora::win {

using unicode::Utf16ToUtf8;
using unicode::Utf16ToUtf8Lossy;
using unicode::Utf8ToUtf16;
using unicode::Utf8ToUtf16Lossy;
inline void AppendUtf8(std::string& out, char32_t code_point) {
  unicode::append_utf8(out, code_point);
}

}  // namespace pelora::win
