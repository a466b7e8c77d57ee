// The signal subscriber against the local server: SUBSCRIBE and UNSUBSCRIBE
// by target, one subscription at a time, the pause and layer wishes with
// their pending flags, and what a failure leaves behind.
#include "orvo/subscriber/signal_subscriber.h"

#include "orvo/session/tests/session_fixture.h"

namespace orvo::testing {
namespace {

using data::SpatialLayer;
using pelora::tests::Answer;
using pelora::tests::json_member;
using pelora::tests::Reply;

// Cuts a frame before its room-token members, leaving an unclosed JSON object; callers append "}"
// before using json_member.
std::string body(const std::string& frame) { return frame.substr(0, frame.find(",\"roomToken\"")); }

// Joined, with a camera and a screen publisher for bob on the local server.
class SignalSubscriberTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server_->add_publisher({"cam-7", "bob", "normal"});
    server_->add_publisher({"scr-1", "bob", "screen"});
    joined_.emplace(join());
  }
  const OrvoClient& client() { return joined_->client; }
  // The bodies of the frames since the last call.
  std::vector<std::string> sent() {
    auto frames = server_->frames();
    std::vector<std::string> out;
    for (std::size_t i = seen_; i < frames.size(); ++i) out.push_back(body(frames[i]));
    seen_ = frames.size();
    return out;
  }
  template <class F>
  auto run(F f) {
    return rt_.run(std::move(f));
  }

  std::optional<JoinResult> joined_;
  std::size_t seen_ = 1;  // JOIN
};

// Runs subscribe, change_layer and two closes for each target kind, then compares every frame sent
// against the expected sequence.
TEST_F(SignalSubscriberTest, SubscribeAndUnsubscribeByTarget) {
  struct Case {
    const char* name;
    SubscribeTarget target;
    std::string subscribe, unsubscribe;  // "SID" stands for the granted session id
    std::string publisher_id, user_id;
    std::optional<data::PublisherType> type;
  } cases[] = {
      {"camera", SubscribeTarget::normal("cam-7", "bob"),
       R"({"event":"SUBSCRIBE","subscriberType":"normal","publishers":[{"sessionId":"cam-7","userId":"bob","options":{"simulcast":{"profile":"mid"}}}])",
       R"({"event":"UNSUBSCRIBE","sessionId":"SID","publisherSessionId":"cam-7","subscriberType":"normal")",
       "cam-7", "bob", data::PublisherType::Normal},
      {"screen", SubscribeTarget::screen("scr-1", "bob"),
       R"({"event":"SUBSCRIBE","publishers":[{"sessionId":"scr-1"}])",
       R"({"event":"UNSUBSCRIBE","sessionId":"SID","publisherSessionId":"scr-1")", "scr-1", "bob",
       std::nullopt},
      {"mixed audio", SubscribeTarget::audio(), R"({"event":"SUBSCRIBE","subscriberType":"audio")",
       R"({"event":"UNSUBSCRIBE","sessionId":"SID","subscriberType":"audio")", "", "GLOBAL_AUDIO",
       data::PublisherType::Audio},
  };
  for (auto& c : cases) {
    // Mid is the layer wish: only the camera SUBSCRIBE carries the "mid" profile, and screen and
    // audio records keep Low.
    SignalSubscriber signal(c.target, client(), SpatialLayer::Mid);
    auto offer = run([&] { return signal.subscribe(); });
    ASSERT_TRUE(offer) << c.name << ": " << offer.error().display();
    const auto& s = signal.subscription();
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->session_id, offer->session_id) << c.name;
    EXPECT_EQ(s->publisher_id.value, c.publisher_id) << c.name;
    EXPECT_EQ(s->user_id.value, c.user_id) << c.name;
    EXPECT_EQ(s->subscriber_type, c.type) << c.name;
    EXPECT_EQ(s->layer,
              c.type == data::PublisherType::Normal ? SpatialLayer::Mid : SpatialLayer::Low);
    EXPECT_FALSE(s->paused || s->pause_pending || s->layer_pending) << c.name;
    const std::string sid = s->session_id.value;

    // Only a camera subscription asks for another layer.
    auto changed = run([&] { return signal.change_layer(SpatialLayer::High); });
    ASSERT_TRUE(changed) << c.name;
    EXPECT_EQ(signal.subscription()->layer, SpatialLayer::High);
    EXPECT_FALSE(signal.subscription()->layer_pending);

    run([&] { return signal.close(); });
    // The first close took the subscription out, so the second sends nothing, and the expected
    // list holds one UNSUBSCRIBE.
    run([&] { return signal.close(); });  // nothing left to end
    EXPECT_FALSE(signal.subscription());
    auto unsubscribe = c.unsubscribe;
    unsubscribe.replace(unsubscribe.find("SID"), 3, sid);
    std::vector<std::string> expected{c.subscribe};
    if (c.type == data::PublisherType::Normal) {
      expected.push_back(
          R"({"event":"CHANGE_STREAM","sessionId":")" + sid +
          R"(","publisher":{"sessionId":"cam-7","userId":"bob","options":{"simulcast":{"profile":"high"}}})");
    }
    expected.push_back(unsubscribe);
    // Frames are awaited by count before sent() reads them, since the server may record them after
    // the call returns.
    ASSERT_TRUE(server_->wait_frames(seen_ + expected.size()));
    EXPECT_EQ(sent(), expected) << c.name;
  }
}

TEST_F(SignalSubscriberTest, OneSubscriptionAtATimeAndWhatFailuresLeave) {
  SignalSubscriber signal(SubscribeTarget::normal("cam-7", "bob"), client(), SpatialLayer::Low);
  ASSERT_TRUE(run([&] { return signal.subscribe(); }));
  const auto first = signal.subscription()->session_id.value;
  // Subscribing again ends the old subscription first.
  ASSERT_TRUE(run([&] { return signal.subscribe(); }));
  auto frames = sent();
  // Three frames: SUBSCRIBE, the UNSUBSCRIBE of the first session, and the new SUBSCRIBE.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(json_member(frames[0] + "}", "event"), "SUBSCRIBE");
  EXPECT_EQ(json_member(frames[1] + "}", "sessionId"), first);
  EXPECT_EQ(json_member(frames[2] + "}", "event"), "SUBSCRIBE");

  // A failed UNSUBSCRIBE is only logged; a failed SUBSCRIBE leaves none.
  server_->set_reply("UNSUBSCRIBE", {Answer::Error, 4000}, 1);
  server_->set_reply("SUBSCRIBE", {Answer::Error, 4001}, 1);
  auto refused = run([&] { return signal.subscribe(); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "4001 No Such Room");
  // The old subscription was taken out before its UNSUBSCRIBE, and the refused SUBSCRIBE stored
  // nothing, so none is left.
  EXPECT_FALSE(signal.subscription());
  EXPECT_EQ(count_logs("WARN orvo::subscriber drop old subscriber: 4000 Invalid Signal Message"),
            1u);
  ASSERT_TRUE(run([&] { return signal.subscribe(); }));

  // A new target: the old subscription ends, nothing new is subscribed.
  run([&] { return signal.set_publisher(SubscribeTarget::screen("scr-1", "bob")); });
  EXPECT_FALSE(signal.subscription());
  frames = sent();
  // Four frames since the last read: failed UNSUBSCRIBE, refused SUBSCRIBE, successful SUBSCRIBE,
  // and the UNSUBSCRIBE from set_publisher.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(json_member(frames.back() + "}", "event"), "UNSUBSCRIBE");
  ASSERT_TRUE(run([&] { return signal.subscribe(); }));
  EXPECT_EQ(signal.subscription()->publisher_id.value, "scr-1");

  // Without a subscription the answer and restart steps send nothing.
  SignalSubscriber idle(SubscribeTarget::audio(), client(), SpatialLayer::Low);
  // Discards earlier frames so the final check sees only what idle sends.
  sent();
  EXPECT_EQ(run([&] { return idle.send_answer("v=0"); }).error().kind(),
            OrvoError::Kind::NoActiveSubscriber);
  EXPECT_EQ(run([&] { return idle.send_restart_answer("v=0"); }).error().kind(),
            OrvoError::Kind::NoActiveSubscriber);
  EXPECT_EQ(run([&] { return idle.request_ice_restart(); }).error().display(),
            "No active subscriber");
  run([&] { return idle.close(); });
  EXPECT_TRUE(sent().empty());
}

TEST_F(SignalSubscriberTest, PauseAndLayerWishesAndTheirPendingFlags) {
  SignalSubscriber signal(SubscribeTarget::normal("cam-7", "bob"), client(), SpatialLayer::Low);
  // No subscription yet: set_paused and change_layer only store the wishes and send nothing.
  run([&] { return signal.set_paused(true); });  // stored only
  EXPECT_TRUE(signal.paused());
  EXPECT_TRUE(run([&] { return signal.change_layer(SpatialLayer::Mid); }));
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(run([&] { return signal.subscribe(); }));
  // subscribe() applies the layer wish but not the pause wish.
  EXPECT_FALSE(signal.subscription()->paused) << "a new subscription starts unpaused";
  EXPECT_EQ(signal.subscription()->layer, SpatialLayer::Mid);
  sent();

  run([&] { return signal.set_paused(true); });
  run([&] { return signal.set_paused(false); });
  auto frames = sent();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(json_member(frames[0] + "}", "event"), "PAUSE_STREAM");
  EXPECT_EQ(json_member(frames[1] + "}", "event"), "RESUME_STREAM");
  EXPECT_FALSE(signal.subscription()->pause_pending);

  // A refused pause stays pending and is logged; a lost one only pending.
  server_->set_reply("PAUSE_STREAM", {Answer::Error, 4000}, 1);
  run([&] { return signal.set_paused(true); });
  EXPECT_TRUE(signal.subscription()->pause_pending);
  EXPECT_TRUE(signal.subscription()->paused);
  EXPECT_EQ(count_logs("ERROR orvo::subscriber pause/resume failed! 4000 Invalid Signal Message"),
            1u);
  // A disconnect leaves the resume owed without an error record, since connection failures are not
  // logged.
  server_->set_reply("RESUME_STREAM", {Answer::Disconnected}, 1);
  run([&] { return signal.set_paused(false); });
  EXPECT_TRUE(signal.subscription()->pause_pending);
  EXPECT_EQ(find_log("pause/resume failed! Network error"), -1);

  // Both owed: the pause state goes first even when it fails, then the layer.
  signal.subscription()->layer_pending = true;
  server_->set_reply("RESUME_STREAM", {Answer::Error, 4002}, 1);
  sent();
  run([&] { return signal.sync_stream_state(); });
  ASSERT_TRUE(server_->wait_frames(seen_ + 2));
  frames = sent();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(json_member(frames[0] + "}", "event"), "RESUME_STREAM");
  EXPECT_EQ(json_member(frames[1] + "}", "event"), "CHANGE_STREAM");
  EXPECT_TRUE(signal.subscription()->pause_pending);
  EXPECT_FALSE(signal.subscription()->layer_pending);
  EXPECT_GE(find_log("ERROR orvo::subscriber pause/resume failed! 4002 "), 0);

  // A layer change that cannot go out stays owed; one refused by a closed
  // client does not change the flag.
  lose_connection(0);
  auto lost = run([&] { return signal.change_layer(SpatialLayer::High); });
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind(), OrvoError::Kind::NetworkError);
  EXPECT_TRUE(signal.subscription()->layer_pending);
  // AlreadyClosed is not a connection failure, so change_layer leaves the flag as set just before:
  // false.
  client().mark_closed();
  signal.subscription()->layer_pending = false;
  auto closed = run([&] { return signal.change_layer(SpatialLayer::Low); });
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), OrvoError::Kind::AlreadyClosed);
  EXPECT_FALSE(signal.subscription()->layer_pending);
  // The subscriber's wish is stored even though the send failed.
  EXPECT_EQ(signal.layer(), SpatialLayer::Low);
}

TEST_F(SignalSubscriberTest, NewClientReplacesTheSubscriptionsOnlyWhenThereIsOne) {
  auto other = join();
  SignalSubscriber signal(SubscribeTarget::audio(), client(), SpatialLayer::Low);
  // Before any subscription, set_client only changes the client used for new requests.
  signal.set_client(other.client);
  EXPECT_EQ(signal.client().connection(), other.client.connection());
  ASSERT_TRUE(run([&] { return signal.subscribe(); }));
  // subscribe() cloned the replaced client, so the new subscription shares its connection.
  EXPECT_EQ(signal.subscription()->client.connection(), other.client.connection());
  signal.set_client(client());
  EXPECT_EQ(signal.client().connection(), client().connection());
  // With a subscription, set_client replaces both the subscriber's client and the subscription's
  // client.
  EXPECT_EQ(signal.subscription()->client.connection(), client().connection());
}

}  // namespace
}  // namespace orvo::testing
