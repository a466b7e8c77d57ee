/*
 * Converts UTF-16 text to a code page's multibyte form in two passes: the first finds the size,
 * the second fills a string of that size. For example, "ab" with length -1 sizes to 3 because the
 * NUL is included, and the NUL is then dropped.
 */
#include "top/orvo_sdk/src/wide_to_multibyte.h"

#include "platform/windows/system.h"

namespace velto {

std::string WideToMultiByte(std::uint32_t code_page, const char16_t* text, int length) {
  namespace w = pelora::win;
  if (text == nullptr) return {};
  const int size = w::WideCharToMultiByte(code_page, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  if (w::WideCharToMultiByte(code_page, 0, text, length, out.data(), size, nullptr, nullptr) == 0)
    return {};
  // A length of -1 converted the terminator too.
  if (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

}  // namespace velto
