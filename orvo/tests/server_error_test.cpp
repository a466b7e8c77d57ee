/*
 * Checks how OrvoServerError::from_code turns a numeric server code into an error. Each of the
 * eighteen listed codes gets its own kind at a fixed position, with fixed display and debug texts,
 * and the server's reason is dropped. Every other code becomes Unknown at position 18, and Unknown
 * keeps the message in both its display text and its debug text.
 */
#include "orvo/data/server_error.h"

#include <gtest/gtest.h>

#include <string>

#include "orvo/debug/debug_text.h"

namespace {

using orvo::data::OrvoServerError;

// The table follows the order of the kinds, so position 0 is 4000. Because 4011 has no kind, 4012
// sits at position 11, not 12, and 5000 sits at position 14.
TEST(OrvoServerError, NamedCodesByPosition) {
  const struct {
    std::uint32_t code;
    std::string_view text;
    std::string_view debug;
  } named[] = {
      {4000, "4000 Invalid Signal Message", "InvalidSignalMessage"},
      {4001, "4001 No Such Room", "NoSuchRoom"},
      {4002, "4002 Already Joined Room", "AlreadyJoinedRoom"},
      {4003, "4003 Cannot Subscribe Not Exist Publisher", "CannotSubscribeNotExistPublisher"},
      {4004, "4004 Expired User Token", "ExpiredUserToken"},
      {4005, "4005 No Such Session", "NoSuchSession"},
      {4006, "4006 Not Allowed", "NotAllowed"},
      {4007, "4007 Room Is Full Of Publishers", "RoomIsFullOfPublishers"},
      {4008, "4008 Room Is Full Of Users", "RoomIsFullOfUsers"},
      {4009, "4009 Invalid User Token", "InvalidUserToken"},
      {4010, "4010 Invalid User Id", "InvalidUserId"},
      {4012, "4012 No Such Publisher Session", "NoSuchPublisherSession"},
      {4013, "4013 No Such User", "NoSuchUser"},
      {4014, "4014 Room Not Opened", "RoomNotOpened"},
      {5000, "5000 Unhandled Exception", "UnhandledException"},
      {5001, "5001 Failed To Allocate RTC Resource For Publishing",
       "FailedToAllocateRtcResourceForPublishing"},
      {5002, "5002 Failed To Connect RTC Resource", "FailedToConnectRtcResource"},
      {5003, "5003 Check WebRTC Peer Connection State", "CheckWebRtcPeerConnectionState"},
  };
  // The expected position is counted beside the loop. A kind inserted or moved in the enumeration
  // therefore fails at the first code whose position shifts.
  std::size_t index = 0;
  for (const auto& c : named) {
    auto e = OrvoServerError::from_code(c.code, "the server's reason");
    // The code is streamed into the failure message so that a mismatch names its table entry.
    EXPECT_EQ(e.index(), index++) << c.code;
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.display_text(), c.text);  // the reason is dropped
    // Named kinds keep no message, even though a non-empty reason was passed in.
    EXPECT_EQ(e.message(), "");
    EXPECT_EQ(orvo::debug::debug_text(e), c.debug);
  }
}

// All of these fall through to Unknown: codes inside the named ranges that have no kind (4011,
// 4015, 5004), codes below them (0, 3999) and the largest 32-bit value.
TEST(OrvoServerError, AnyOtherCodeIsUnknown) {
  const struct {
    std::uint32_t code;
    std::string message;
    std::string_view text;
    std::string_view debug;
  } cases[] = {
      {4011, "x", "Unknown Error 4011 x", R"(Unknown { code: 4011, message: "x" })"},
      {0, "", "Unknown Error 0 ", R"(Unknown { code: 0, message: "" })"},
      {3999, "a \"b\"\n", "Unknown Error 3999 a \"b\"\n",
       R"(Unknown { code: 3999, message: "a \"b\"\n" })"},
      {4015, "y", "Unknown Error 4015 y", R"(Unknown { code: 4015, message: "y" })"},
      {5004, "z", "Unknown Error 5004 z", R"(Unknown { code: 5004, message: "z" })"},
      {4294967295u, "m", "Unknown Error 4294967295 m",
       R"(Unknown { code: 4294967295, message: "m" })"},
  };
  for (const auto& c : cases) {
    auto e = OrvoServerError::from_code(c.code, c.message);
    EXPECT_EQ(e.kind(), OrvoServerError::Kind::Unknown);
    // Unknown sits at position 18, right after the eighteen named kinds checked above.
    EXPECT_EQ(e.index(), 18u);
    // The display text is "Unknown Error", the code, one space and the raw message. An empty
    // message therefore leaves a trailing space (code 0), and quotes and newlines pass through
    // unchanged. The debug text instead escapes them inside a quoted message.
    EXPECT_EQ(e.display_text(), c.text);
    EXPECT_EQ(orvo::debug::debug_text(e), c.debug);
  }
}

}  // namespace
