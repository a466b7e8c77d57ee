#include "platform/registry/reg_sz.h"

#include <gtest/gtest.h>

namespace pelora::platform::registry {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RegSz, TextsAreUtf16WithTheirTerminator) {
  EXPECT_EQ(SzBytes("pv"), (Bytes{'p', 0, 'v', 0, 0, 0}));
  EXPECT_EQ(SzBytes(""), (Bytes{0, 0}));  // one character, the terminator
  const std::string korean = "업데이트 진행에 문제가 있습니다.";
  EXPECT_EQ(SzBytes(korean).size(), (Utf16Length(korean) + 1) * 2);
  EXPECT_EQ(SzText(SzBytes(korean)), korean);
  const std::string astral = "\xF0\x9F\x98\x80";  // one code point, two code units
  EXPECT_EQ(Utf16Length(astral), 2u);
  EXPECT_EQ(SzText(SzBytes(astral)), astral);
}

TEST(RegSz, ReadingIsBoundedByTheData) {
  struct Case {
    Bytes data;
    std::string text;
  };
  const Case cases[] = {
      {{'a', 0, 'b', 0}, "ab"},       // no terminator
      {{'a', 0, 'b', 0, 'c'}, "ab"},  // odd last byte
      {{'a', 0, 0, 0, 'b', 0}, "a"},  // stops at the first NUL
      {{}, ""},
      {{0x00, 0xD8, 'a', 0},
       "\xEF\xBF\xBD"
       "a"},  // unpaired surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(SzText(c.data), c.text);
  EXPECT_EQ(SzText(SzBytes("\xFF"
                           "x")),
            "\xEF\xBF\xBD"
            "x");                                                      // invalid UTF-8 in
  EXPECT_EQ(SzText(SzBytes("\xE4\xB8")), "\xEF\xBF\xBD");  // one truncated sequence
}

TEST(RegSz, Dwords) {
  EXPECT_EQ(DwordBytes(0x01020304), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(DwordValue(Bytes{4, 3, 2, 1}), 0x01020304u);
  EXPECT_EQ(DwordValue(Bytes{4, 3, 2}), std::nullopt);
  EXPECT_EQ(DwordValue(Bytes{4, 3, 2, 1, 0}), std::nullopt);
}

}  // namespace
}  // namespace pelora::platform::registry
