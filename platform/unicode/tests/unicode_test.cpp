#include <gtest/gtest.h>

#include "platform/unicode/utf16.h"
#include "platform/unicode/utf8.h"

namespace pelora::unicode {
namespace {

TEST(Unicode, StrictFormsRefuseWhatIsNotWellFormed) {
  struct Case {
    std::string utf8;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {"", true},
      {"caf\xc3\xa9", true},
      {"\xef\xbf\xbf", true},             // U+FFFF
      {"\xf0\x9f\x98\x80", true},         // outside the basic plane: a surrogate pair
      {"\xf4\x8f\xbf\xbf", true},         // U+10FFFF
      {"\xc3", false},                    // truncated
      {"\xe4\xb8", false},                // truncated three-byte sequence
      {"\xc0\xaf", false},                // overlong
      {"\xe0\x80\xaf", false},            // overlong
      {"\xed\xa0\x80", false},            // an encoded surrogate
      {"\xf4\x90\x80\x80", false},        // beyond U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},    // five-byte form
      {"a\x80z", false},                  // stray continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_utf8(c.utf8), c.valid) << c.utf8;
    auto wide = Utf8ToUtf16(c.utf8);
    EXPECT_EQ(wide.has_value(), c.valid) << c.utf8;
    if (wide) {
      EXPECT_EQ(Utf16ToUtf8(*wide), c.utf8);
      EXPECT_EQ(Utf8ToUtf16Lossy(c.utf8), *wide);
    }
  }
  EXPECT_EQ(Utf8ToUtf16("\xf0\x9f\x98\x80")->size(), 2u);
}

TEST(Unicode, LossyFormsReplaceEachMaximalIllFormedPart) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"a\xffz", u"a\uFFFDz"},
      {"\xe4\xb8", u"\uFFFD"},                     // one truncated sequence
      {"\xe4\xb8z", u"\uFFFDz"},                   // the byte that ends it is kept
      {"\xc0\xaf", u"\uFFFD\uFFFD"},               // no overlong lead starts a sequence
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},     // surrogate: the second byte is wrong
      {"\xf0\x9f\x98", u"\uFFFD"},                 // truncated four-byte sequence
      {"\x80\x80", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16Lossy(c.utf8), c.utf16) << c.utf8;

  const std::u16string lone{u'a', static_cast<char16_t>(0xD800), u'b'};
  EXPECT_FALSE(Utf16ToUtf8(lone).has_value());
  EXPECT_EQ(Utf16ToUtf8Lossy(lone), "a\xef\xbf\xbd" "b");
  std::string out;
  append_utf8(out, 0x110000);
  append_utf8(out, 0xDC00);
  EXPECT_EQ(out, "\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace pelora::unicode
