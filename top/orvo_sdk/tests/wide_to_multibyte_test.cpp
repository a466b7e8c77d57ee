#include "top/orvo_sdk/src/wide_to_multibyte.h"

#include "platform/windows/system.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(WideToMultiByte, ConvertsCountedAndTerminatedTexts) {
  constexpr auto kUtf8 = pelora::win::CP_UTF8;
  const char16_t text[] = u"Mic \u00e9\U0001F3A4";
  EXPECT_EQ(WideToMultiByte(kUtf8, text, -1), "Mic \xC3\xA9\xF0\x9F\x8E\xA4");
  EXPECT_EQ(WideToMultiByte(kUtf8, text, 3), "Mic");
  EXPECT_EQ(WideToMultiByte(kUtf8, text, 0), "");
  EXPECT_EQ(WideToMultiByte(kUtf8, nullptr, -1), "");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(WideToMultiByte(kUtf8, lone, -1), "a\xEF\xBF\xBD" "b");
  // An inner NUL of a counted text is kept; only a converted terminator goes.
  const char16_t inner[] = {u'a', 0, u'b'};
  EXPECT_EQ(WideToMultiByte(kUtf8, inner, 3), std::string("a\0b", 3));
  EXPECT_EQ(WideToMultiByte(1252, text, -1), "");  // no such code page here
}

}  // namespace
}  // namespace velto
