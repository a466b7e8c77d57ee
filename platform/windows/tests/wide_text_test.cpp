/*
 * Tests the UTF-8 and UTF-16 converters: the strict forms give no value for malformed input and
 * round-trip valid text, while the lossy forms put U+FFFD in place of bad input.
 */
#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

namespace pelora::win {
namespace {

TEST(WideText, StrictConversionRejectsMalformedInput) {
  struct Case {
    std::string utf8;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {"caf\xc3\xa9", true},
      {"\xf0\x9f\x98\x80", true},        // outside the basic plane: a surrogate pair
      {"\xc3", false},                    // truncated
      {"\xc0\xaf", false},                // overlong
      {"\xed\xa0\x80", false},            // an encoded surrogate
      {"\xf4\x90\x80\x80", false},        // beyond U+10FFFF
      {"a\x80z", false},                  // stray continuation byte
  };
  for (const auto& c : cases) {
    auto wide = Utf8ToUtf16(c.utf8);
    EXPECT_EQ(wide.has_value(), c.valid) << c.utf8;
    if (wide) {
      EXPECT_EQ(Utf16ToUtf8(*wide), c.utf8);
    }
  }
  // A code point above U+FFFF takes two UTF-16 units.
  EXPECT_EQ(Utf8ToUtf16("\xf0\x9f\x98\x80")->size(), 2u);
}

TEST(WideText, UnpairedSurrogateIsRejectedOrReplaced) {
  const std::u16string lone{u'a', static_cast<char16_t>(0xD800), u'b'};
  EXPECT_FALSE(Utf16ToUtf8(lone).has_value());
  // The literal is split so the hex escape does not swallow the following b, which is itself a hex
  // digit.
  EXPECT_EQ(Utf16ToUtf8Lossy(lone), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(Utf8ToUtf16Lossy("a\xffz"), u"a\uFFFDz");
}

}  // namespace
}  // namespace pelora::win
