// The engine's error: texts, debug forms, the unchanged wrapping of the lower
// layers' errors and the stop rule the owners share.
#include <gtest/gtest.h>

#include "orvo_client/client_error.h"

namespace orvo_client {
namespace {

using runner::RunnerError;
using webrtc::WebrtcError;
using webrtc_async::WebrtcAsyncError;

// One error value with the kind, display text and debug text it must produce.
struct Case {
  OrvoClientError error;
  OrvoClientError::Kind kind;
  std::string display;
  std::string debug;
};

TEST(OrvoClientError, TextsAndDebugFormsOfEveryVariant) {
  const orvo::OrvoError network = orvo::OrvoError::network_error();
  const orvo::OrvoError duplicate = orvo::OrvoError::duplicate_session_id("s\"1");
  // Wrapped lower-layer errors keep their own display text. A WebrtcAsyncError holding a
  // WebrtcError keeps the async kind and nests both names in its debug form. not_find_user shows
  // its argument raw in the display, so "" leaves a trailing space. Its debug form escapes the
  // quote, backslash and newline.
  const std::vector<Case> cases{
      {client_error::SubscriberAlreadySubscribing{}, OrvoClientError::Kind::SubscriberAlreadySubscribing,
       "Subscriber is already subscribing", "SubscriberAlreadySubscribing"},
      {client_error::SubscriberUnsubscribing{}, OrvoClientError::Kind::SubscriberUnsubscribing,
       "Subscriber is unsubscribing", "SubscriberUnsubscribing"},
      {client_error::PeerCameraNotPublishing{}, OrvoClientError::Kind::PeerCameraNotPublishing,
       "Peer's camera is not publishing", "PeerCameraNotPublishing"},
      {RunnerError::ReceiverClosed, OrvoClientError::Kind::RunnerError,
       "receiver channel has been closed", "RunnerError(ReceiverClosed)"},
      {RunnerError::RequestCancelled, OrvoClientError::Kind::RunnerError,
       "request has been cancelled", "RunnerError(RequestCancelled)"},
      {network, OrvoClientError::Kind::OrvoError, "Network error",
       "OrvoError(NetworkError)"},
      {duplicate, OrvoClientError::Kind::OrvoError, "Duplicate session id s\"1",
       "OrvoError(" + duplicate.debug() + ")"},
      {WebrtcError(WebrtcError::InvalidHandle), OrvoClientError::Kind::WebrtcError, "Invalid handle",
       "WebrtcError(InvalidHandle)"},
      // Stays the asynchronous error although it carries the binding's.
      {WebrtcAsyncError(WebrtcError(WebrtcError::InvalidInternalState)),
       OrvoClientError::Kind::WebrtcAsyncError, "Invalid internal state",
       "WebrtcAsyncError(WebrtcError(InvalidInternalState))"},
      {WebrtcAsyncError(webrtc_async::send_failed()), OrvoClientError::Kind::WebrtcAsyncError,
       "StdIoError: Failed to send task to runner",
       "WebrtcAsyncError(StdIoError(Custom { kind: Other, error: \"Failed to send task to runner\" }))"},
      {client_error::PeerConnectionNotFound{}, OrvoClientError::Kind::PeerConnectionNotFound,
       "PeerConnection not found", "PeerConnectionNotFound"},
      {OrvoClientError::not_find_user(""), OrvoClientError::Kind::NotFindUser, "Cannot find user ",
       "NotFindUser(\"\")"},
      {OrvoClientError::not_find_user("a\"b\\c\n"), OrvoClientError::Kind::NotFindUser,
       "Cannot find user a\"b\\c\n", "NotFindUser(\"a\\\"b\\\\c\\n\")"},
      {client_error::MeetingIsClosed{}, OrvoClientError::Kind::MeetingIsClosed, "Meeting is closed",
       "MeetingIsClosed"},
      {OrvoClientError::unpermitted("Please open the peer screen first"),
       OrvoClientError::Kind::Unpermitted, "Unpermitted Please open the peer screen first",
       "Unpermitted(\"Please open the peer screen first\")"},
      {client_error::Unknown{}, OrvoClientError::Kind::Unknown, "Unknown", "Unknown"},
  };
  // Each case's display text is streamed with the kind check, so a failing kind names its case.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.display;
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // Pins the Kind numbering: twelve variants numbered 0 to 11 with Unknown last. Inserting or
  // reordering variants changes the numeric values.
  EXPECT_EQ(static_cast<int>(OrvoClientError::Kind::Unknown), 11) << "twelve variants in order";
}

TEST(OrvoClientError, WrapsTheSignallingErrorUnchanged) {
  // Wrapping keeps the inner error reachable through orvo_error(). The display text is unchanged,
  // and the debug form only gains the OrvoError(...) prefix.
  auto inner = orvo::OrvoError::connect_failed("wss://user:pw@host/signal",
                                               orvo::InvalidOrvoUrl{});
  // Built by implicit conversion from the signalling error.
  OrvoClientError wrapped = inner;
  ASSERT_NE(wrapped.orvo_error(), nullptr);
  EXPECT_EQ(wrapped.display(), inner.display());
  EXPECT_EQ(wrapped.debug(), "OrvoError(" + inner.debug() + ")");
  EXPECT_EQ(wrapped.orvo_error()->kind(), orvo::OrvoError::Kind::ConnectFailed);
}

// Among the listed errors, is_connection_failure is true only for connect_failed and
// network_error. Timeouts, error replies, already-closed and the runner, async and Unknown errors
// all give false.
TEST(OrvoClientError, OnlyALostSignallingConnectionWaitsForTheRecovery) {
  const std::vector<std::pair<OrvoClientError, bool>> cases{
      {orvo::OrvoError::connect_failed("wss://h/signal", orvo::InvalidOrvoUrl{}), true},
      {orvo::OrvoError::network_error(), true},
      {orvo::OrvoError::request_timeout(), false},
      {orvo::OrvoError::from_error_reply(500, "boom"), false},
      {orvo::OrvoError::already_closed(), false},
      {RunnerError::ReceiverClosed, false},
      {WebrtcAsyncError(webrtc_async::send_failed()), false},
      {client_error::Unknown{}, false},
  };
  // A mismatch prints the error's debug form to name the case.
  for (const auto& [error, waits] : cases) EXPECT_EQ(error.is_connection_failure(), waits) << error.debug();
}

}  // namespace
}  // namespace orvo_client
