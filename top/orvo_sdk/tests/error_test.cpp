/*
 * Checks the SDK's error helpers: the fixed text behind each SDK error code, the table that turns
 * a core code into an SDK code, and how Windows and D3D error_codes print through fmt. Each case
 * table streams its input, so a failure names the case that broke.
 */
#include "orvo_sdk/orvo_sdk_error.h"

#include "top/orvo_sdk/src/error_codes.h"
#include "top/orvo_sdk/src/win_error.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo_sdk {
namespace {

using velto::OrvoSDKErrorCode;

// Code 36 is the last case with its own text. 37, anything above it and negative values all give
// "Unknown error".
TEST(ErrorMessage, FixedTextsAndUnknownForAnythingElse) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {0, "Success"},
      {6, "Invalid UTF-8 string"},
      {19, "Invalid signal message"},
      {34, "Failed to allocate rtc resource for publishing"},
      {36, "Check web rtc peer connection state"},
      {37, "Unknown error"},
      {38, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(velto::ErrorMessage(static_cast<OrvoSDKErrorCode>(c.code)), c.text) << c.code;
}

// The mapping is many-to-one: 0 and 1 both give 0, and 3, 13 and 21 all give 5. Core 9, 40 and
// everything up to the largest 32-bit value give 37, which the message test shows as "Unknown
// error".
TEST(ErrorCodeRs, MapsThroughTheTableAndEverythingAboveToUnknown) {
  struct Case {
    std::uint32_t core;
    int sdk;
  };
  const Case cases[] = {
      {0, 0},   {1, 0},   {2, 3},   {3, 5},   {5, 4},   {7, 4},   {8, 8},
      {9, 37},  {10, 9},  {13, 5},  {21, 5},  {22, 19}, {39, 36}, {40, 37},
      {1000, 37}, {0xFFFFFFFFu, 37},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(FromErrorCodeRs(c.core)), c.sdk) << c.core;
}

TEST(ErrorCategories, FormatAsValueAndSystemTextWithoutTheLineBreak) {
  struct Case {
    std::error_code code;
    std::string formatted;
  };
  const Case cases[] = {
      {win::error::make_win_error(5), "(5, Access is denied.)"},
      {win::error::make_win_error(static_cast<std::int32_t>(0x80004005u)),
       "(-2147467259, Unspecified error)"},
      {win::error::make_d3d_error(static_cast<std::int32_t>(0x887A0005u)),
       "(-2005270523, The GPU device instance has been suspended. Use GetDeviceRemovedReason to "
       "determine the appropriate action.)"},
      {win::error::make_win_error(123456), "(123456, )"},
  };
  // The format is "(value, system text)" with the trailing line break dropped. A code with no
  // system text, such as 123456, leaves nothing after the comma.
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", c.code), c.formatted);
  // A width and alignment spec is ignored, and the output comes out unpadded.
  EXPECT_EQ(fmt::format("{:>40}", win::error::make_win_error(5)), "(5, Access is denied.)");
  EXPECT_STREQ(win::error::win_category().name(), "win error");
  EXPECT_STREQ(win::error::d3d_category().name(), "win error");
  // Both categories report the same name but are distinct objects, so error_codes built from the
  // same value in the two categories still compare unequal.
  EXPECT_NE(&win::error::win_category(), &win::error::d3d_category());
  // Inner line breaks of a two-line text stay; only the trailing ones go.
  EXPECT_EQ(win::error::system_message(static_cast<int>(0x887A0007u)).back(), '.');
  EXPECT_NE(win::error::system_message(static_cast<int>(0x887A0007u)).find("\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace orvo_sdk
