/*
 * Checks the three writers: one formats braces, one writes text as given, one takes printf
 * formats. Each must send a record "level line path function: text" to the media library, read
 * back through its test hook. Every form must cut the text at 1024 bytes. kError shows as level 1,
 * kWarning 2, kInfo 3 and kDetail 4.
 */
#include "top/orvo_sdk/src/log.h"

#include "platform/mova_rtc/mova_rtc_test_control.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo_sdk::log {
namespace {

// The last record the media library shipped: "level line path function: text".
std::string LastRecord() {
  // Asks for the size with a null buffer, then fills a buffer one byte larger. It trims at the
  // first NUL and at a final newline, then keeps what follows the last newline, or the whole text
  // when there is none.
  std::string all(mova_test_kesto_log(nullptr, 0) + 1, '\0');
  mova_test_kesto_log(all.data(), all.size());
  all.resize(all.find('\0'));
  if (!all.empty() && all.back() == '\n') all.pop_back();
  return all.substr(all.rfind('\n') + 1);
}

constexpr Place kGetUser{"top/orvo_sdk/src/orvo_sdk_conference", 477, "GetUser"};

TEST(Log, RecordsCarryTheGivenPlaceAndTheirFormattedText) {
  Write(kError, kGetUser, "Can't find user {} in users_ map", "alice");
  EXPECT_EQ(LastRecord(),
            "1 477 top/orvo_sdk/src/orvo_sdk_conference GetUser: Can't find user alice in "
            "users_ map");
  // WriteText leaves "{}" as written.
  WriteText(kInfo, {"top/x", 9, "F"}, "fixed {} text");
  EXPECT_EQ(LastRecord(), "3 9 top/x F: fixed {} text");
  WritePrintf(kWarning, {"top/x", 10, "G"}, "%d%% of %s", 50, "it");
  EXPECT_EQ(LastRecord(), "2 10 top/x G: 50% of it");
}

TEST(Log, TextsAreCutAt1024Bytes) {
  const std::string long_text(3000, 'x');
  // Only the text counts toward the limit; this prefix comes on top of the 1024 bytes.
  const std::string prefix = "4 1 p f: ";
  Write(kDetail, {"p", 1, "f"}, "{}", long_text);
  EXPECT_EQ(LastRecord(), prefix + std::string(1024, 'x'));
  WritePrintf(kDetail, {"p", 1, "f"}, "%s", long_text.c_str());
  EXPECT_EQ(LastRecord(), prefix + std::string(1024, 'x'));
  WriteText(kDetail, {"p", 1, "f"}, long_text.c_str());
  EXPECT_EQ(LastRecord(), prefix + std::string(1024, 'x'));
}

}  // namespace
}  // namespace orvo_sdk::log
