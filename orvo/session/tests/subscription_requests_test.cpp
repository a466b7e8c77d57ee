// The client's subscription-side requests against the local server: their
// frames, the replies each accepts, SUBSCRIBE_ANSWER's two ways and its
// session id held by one request at a time.
#include "orvo/session/tests/session_fixture.h"

namespace orvo::testing {
namespace {

using pelora::tests::Answer;
using pelora::tests::json_member;
using pelora::tests::Reply;

// A frame up to the members every request ends with.
std::string body(const std::string& frame) { return frame.substr(0, frame.find(",\"roomToken\"")); }

// Every test starts joined, with one granted subscription whose session id is in sid_ for the
// requests under test.
class SubscriptionRequests : public SessionTest {
 protected:
  // Joined, with one subscription to bob's camera granted.
  void SetUp() override {
    SessionTest::SetUp();
    // Registers bob's camera with the local server before the SUBSCRIBE below names it.
    server_->add_publisher({"cam-7", "bob", "normal"});
    joined_.emplace(join(t_));
    data::OrvoReq subscribe{data::req::Subscribe{
        data::PublisherType::Normal,
        {{"cam-7", "bob", data::SubscribeOptions::for_layer(data::SpatialLayer::Low)}}}};
    // rt_.run drives the coroutine to completion and returns its result. Anything but a
    // SubscribeOffer stops SetUp.
    auto offer = rt_.run([&] { return client().request(subscribe); });
    ASSERT_TRUE(offer && std::holds_alternative<data::SubscribeOffer>(*offer));
    sid_ = std::get<data::SubscribeOffer>(*offer).session_id.value;
  }
  const OrvoClient& client() { return joined_->client; }
  // Only the newest frame is compared, cut by body() before the room-token members, so expected
  // strings need not spell those members out.
  std::string last_body() { return body(server_->frames().back()); }

  runner::Timings t_ = [] {
    auto t = timings();
    t.reply_timeout = 1s;  // long enough for a loaded machine, short for the silent cases
    return t;
  }();
  std::optional<JoinResult> joined_;
  std::string sid_;
};

// Each of the four requests is run against each of the four server replies: 16 runs, each checking
// both the result and the frame sent.
TEST_F(SubscriptionRequests, EachRequestAcceptsOnlyItsOwnReply) {
  using Op =
      std::function<asio::awaitable<OrvoClient::Result<void>>(const OrvoClient&, std::string)>;
  struct Case {
    const char* kind;
    Op op;
    std::string frame;  // with "SID" for the session id
  } cases[] = {
      {"SUBSCRIBE_ANSWER",
       [](const OrvoClient& c, std::string sid) {
         return c.send_subscribe_answer(sid, "v=0\r\n", true);
       },
       R"({"event":"SUBSCRIBE_ANSWER","sessionId":"SID","sessionDescription":{"type":"answer","sdp":"v=0\r\n"})"},
      {"PAUSE_STREAM",
       [](const OrvoClient& c, std::string sid) { return c.pause_stream(sid, "cam-7"); },
       R"({"event":"PAUSE_STREAM","sessionId":"SID","publisherSessionId":"cam-7")"},
      {"RESUME_STREAM",
       [](const OrvoClient& c, std::string sid) { return c.resume_stream(sid, ""); },
       R"({"event":"RESUME_STREAM","sessionId":"SID","publisherSessionId":"")"},
      {"RESTART_ICE",
       [](const OrvoClient& c, std::string sid) -> asio::awaitable<OrvoClient::Result<void>> {
         auto offer = co_await c.restart_subscriber_ice(sid);
         // RESTART_ICE yields an offer rather than void; the lambda folds it into Result<void> to
         // fit Op, treating an empty sdp as a protocol error.
         if (!offer) co_return pelora::unexpected(offer.error());
         if (offer->session_description.sdp.empty())
           co_return pelora::unexpected(OrvoError::unknown_protocol());
         co_return OrvoClient::Result<void>{};
       },
       R"({"event":"RESTART_ICE","sessionId":"SID")"},
  };
  // A reply the server is told to give, and the error kind it must produce; no kind means the call
  // succeeds.
  struct Outcome {
    Reply reply;
    std::optional<OrvoError::Kind> kind;
  } outcomes[] = {{{Answer::Normal}, std::nullopt},
                  {{Answer::Error, 4005}, OrvoError::Kind::ServerError},
                  {{Answer::WrongKind}, OrvoError::Kind::UnknownProtocol},
                  {{Answer::Disconnected}, OrvoError::Kind::NetworkError}};
  for (const auto& c : cases) {
    std::string frame = c.frame;
    // Each frame template holds exactly one "SID", swapped for the granted session id.
    frame.replace(frame.find("SID"), 3, sid_);
    for (const auto& o : outcomes) {
      // The reply is armed for this request kind right before the call that should meet it.
      server_->set_reply(c.kind, o.reply, 1);
      auto done = rt_.run([&] { return c.op(client(), sid_); });
      // Success maps to nullopt and a failure to its kind, so one comparison covers all four
      // outcomes; the streamed text names the failing pair.
      EXPECT_EQ(done ? std::nullopt : std::optional(done.error().kind()), o.kind)
          << c.kind << " " << static_cast<int>(o.reply.answer);
      // The frame is identical whatever the server answers, including when it disconnects.
      EXPECT_EQ(last_body(), frame);
    }
  }
  // The plain success reply confirms an answer as well as SUBSCRIBED does.
  server_->set_reply("SUBSCRIBE_ANSWER", {Answer::Success}, 1);
  EXPECT_TRUE(rt_.run([&] { return client().send_subscribe_answer(sid_, "v=0\r\n", true); }));
  // Any other success reply does not.
  server_->set_reply("PAUSE_STREAM", {Answer::Success}, 1);
  auto paused = rt_.run([&] { return client().pause_stream(sid_, "cam-7"); });
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().kind(), OrvoError::Kind::UnknownProtocol);
}

TEST_F(SubscriptionRequests, NotifyFormsReturnOnceSentAndCarryTheirOptions) {
  // With a silent server, any call that waited for a reply would time out; these calls must
  // succeed anyway.
  server_->set_answering(false);
  const auto before = server_->frames().size();
  EXPECT_TRUE(rt_.run([&] { return client().send_subscribe_answer(sid_, "v=0", false); }));
  EXPECT_TRUE(rt_.run(
      [&] { return client().change_stream(sid_, "cam-7", "bob", data::SpatialLayer::Mid); }));
  // The two frames are awaited by count, since the test only trusts what the server has actually
  // received.
  ASSERT_TRUE(server_->wait_frames(before + 2));
  auto frames = server_->frames();
  EXPECT_EQ(json_member(frames[before], "event"), "SUBSCRIBE_ANSWER");
  EXPECT_EQ(
      body(frames[before + 1]),
      R"({"event":"CHANGE_STREAM","sessionId":")" + sid_ +
          R"(","publisher":{"sessionId":"cam-7","userId":"bob","options":{"simulcast":{"profile":"mid"}}})");
  // No log line of that exact text means neither call sat waiting for a reply.
  EXPECT_EQ(count_logs("INFO orvo::channel Teceiver timeout !!!!!"), 0u);
}

TEST_F(SubscriptionRequests, AnAnswerWhoseSessionIdIsHeldIsRefusedUnsent) {
  server_->set_answering(false);
  // spawn starts the first answer without waiting, so it stays in flight and holds sid_ while the
  // silent server never replies.
  auto first = rt_.spawn([&] { return client().send_subscribe_answer(sid_, "v=0", true); });
  // Waiting until the server has seen the first answer guarantees the id is held before the second
  // call.
  ASSERT_TRUE(server_->wait_request("SUBSCRIBE_ANSWER"));
  auto second = rt_.run([&] { return client().send_subscribe_answer(sid_, "v=0", true); });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), OrvoError::Kind::DuplicateSessionId);
  EXPECT_EQ(second.error().display(), "Duplicate session id " + sid_);
  // The first answer ends after reply_timeout (1s here) with RequestTimeout.
  EXPECT_EQ(first.get().error().kind(), OrvoError::Kind::RequestTimeout);
  // No second SUBSCRIBE_ANSWER reaches the server within 50ms: the duplicate was refused before
  // sending.
  EXPECT_FALSE(server_->wait_request("SUBSCRIBE_ANSWER", 1, 50ms));
}

}  // namespace
}  // namespace orvo::testing
