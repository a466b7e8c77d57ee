// Display texts and debug forms of the signalling client's errors, and the
// two conversions of replies into errors.
#include <gtest/gtest.h>

#include "orvo/session/env.h"
#include "orvo/session/error.h"

namespace orvo {
namespace {

using base_websocket::WebSocketError;

// Each case checks both the display text and the debug form. The debug form quotes strings and
// escapes inner quotes, as with s"1, and an empty url or sid still prints its empty quotes.
TEST(OrvoError, DisplayAndDebug) {
  struct Case {
    OrvoError error;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {OrvoError::connect_failed("wss://h/signal", WebSocketError::of(WebSocketError::Kind::Io, "refused")),
       "Connect to server(wss://h/signal) failed IO error: refused",
       "ConnectFailed { url: \"wss://h/signal\", source: Io(\"refused\") }"},
      {OrvoError::connect_failed("", InvalidOrvoUrl{}), "Connect to server() failed Invalid orvo url",
       "ConnectFailed { url: \"\", source: InvalidOrvoUrl }"},
      {OrvoError::network_error(), "Network error", "NetworkError"},
      {OrvoError::request_timeout(), "Request timeout", "RequestTimeout"},
      {OrvoError::cancelled_operation(), "Cancelled operation", "CancelledOperation"},
      {OrvoError::already_closed(), "Orvo client has already been closed", "AlreadyClosed"},
      {OrvoError::from_error_reply(4001, "gone"), "4001 No Such Room", "ServerError(NoSuchRoom)"},
      {OrvoError::unknown_protocol(), "Unknown protocol", "UnknownProtocol"},
      {OrvoError::duplicate_session_id("s\"1"), "Duplicate session id s\"1",
       "DuplicateSessionId { sid: \"s\\\"1\" }"},
      {OrvoError::duplicate_session_id(""), "Duplicate session id ", "DuplicateSessionId { sid: \"\" }"},
      {error::NoActivePublisher{}, "No active publisher", "NoActivePublisher"},
      {error::NoActiveSubscriber{}, "No active subscriber", "NoActiveSubscriber"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(OrvoError, UnexpectedReply) {
  // An Error reply with a known code is shown by its name, as with 4009.
  auto named = OrvoError::unexpected_reply(data::Error{4009, "bad"});
  EXPECT_EQ(named.display(), "4009 Invalid User Token");
  // An unknown code such as 4011 stays a ServerError and shows "Unknown Error 4011" followed by
  // its reason.
  auto unknown = OrvoError::unexpected_reply(data::Error{4011, "x"});
  EXPECT_EQ(unknown.kind(), OrvoError::Kind::ServerError);
  EXPECT_EQ(unknown.display(), "Unknown Error 4011 x");
  // Any reply that is not an Error, even SUCCESS, becomes UnknownProtocol.
  EXPECT_EQ(OrvoError::unexpected_reply(data::Left{}).kind(), OrvoError::Kind::UnknownProtocol);
  EXPECT_EQ(OrvoError::unexpected_reply(data::Disconnected{}).kind(), OrvoError::Kind::UnknownProtocol);
  EXPECT_EQ(OrvoError::unexpected_reply(data::SUCCESS{}).display(), "Unknown protocol");
}

TEST(SignalEnv, PairsShareTheirPresetAndCustomIsUsedAsGiven) {
  for (std::uint8_t v : {0, 2, 4}) {
    EXPECT_EQ(SignalEnv::preset(v).url(), SignalEnv::preset(v + 1).url());
    EXPECT_TRUE(SignalEnv::preset(v).url().starts_with("wss://"));
    EXPECT_TRUE(SignalEnv::preset(v).url().ends_with("/signal"));
  }
  EXPECT_NE(SignalEnv::preset(0).url(), SignalEnv::preset(2).url());
  EXPECT_NE(SignalEnv::preset(2).url(), SignalEnv::preset(4).url());
  EXPECT_EQ(SignalEnv::custom("ws://127.0.0.1:9/x").url(), "ws://127.0.0.1:9/x");
  // A number outside those pairs, such as 7, gives an empty URL.
  EXPECT_EQ(SignalEnv::preset(7).url(), "");
}

}  // namespace
}  // namespace orvo
