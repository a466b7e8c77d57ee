// What a stream-state request that fails leaves: the wish stays owed, and
// an error record names it unless the connection was lost.
#include <functional>

#include "orvo/session/tests/session_fixture.h"
#include "orvo/subscriber/signal_subscriber.h"

namespace orvo::testing {
namespace {

using data::SpatialLayer;
using pelora::tests::Answer;
using pelora::tests::json_member;

class StreamStateFailureTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server_->add_publisher({"cam-7", "bob", "normal"});
    joined_.emplace(join());
  }
  // The "event" of every frame since the last call.
  std::vector<std::string> sent() {
    auto frames = server_->frames();
    std::vector<std::string> out;
    for (std::size_t i = seen_; i < frames.size(); ++i) out.push_back(json_member(frames[i], "event").value_or("?"));
    seen_ = frames.size();
    return out;
  }
  std::optional<JoinResult> joined_;
  std::size_t seen_ = 1;  // JOIN
};

// A layer change is a notification: only its send can fail. A lost
// connection leaves it owed without a record; a client already closed
// leaves it owed with one.
TEST_F(StreamStateFailureTest, AnOwedLayerThatCannotBeSentStaysOwedAndOnlyAClosedClientLogsIt) {
  SignalSubscriber signal(SubscribeTarget::normal("cam-7", "bob"), joined_->client, SpatialLayer::Low);
  ASSERT_TRUE(rt_.run([&] { return signal.subscribe(); }));
  const std::string failed = "ERROR orvo::subscriber change layer failed! ";
  auto records = [&] {
    std::size_t n = 0;
    for (const auto& l : logs()) n += l.starts_with(failed);
    return n;
  };
  struct Case {
    const char* name;
    std::function<void()> make_it_fail;
    std::size_t records;
  } cases[] = {
      {"lost connection", [&] { lose_connection(0); }, 0},
      {"closed client", [&] { joined_->client.mark_closed(); }, 1},
  };
  for (const auto& c : cases) {
    c.make_it_fail();
    signal.subscription()->layer_pending = true;
    rt_.run([&] { return signal.sync_stream_state(); });
    EXPECT_TRUE(signal.subscription()->layer_pending) << c.name;
    EXPECT_EQ(records(), c.records) << c.name;
  }
  EXPECT_EQ(count_logs(failed + OrvoError::already_closed().display()), 1u);
}

TEST_F(StreamStateFailureTest, APauseRefusedRightAfterAConfirmedAnswerStaysOwed) {
  SignalSubscriber signal(SubscribeTarget::normal("cam-7", "bob"), joined_->client, SpatialLayer::Low);
  rt_.run([&] { return signal.set_paused(true); });  // the viewer's wish, before any subscription
  ASSERT_TRUE(rt_.run([&] { return signal.subscribe(); }));
  sent();
  server_->set_reply("PAUSE_STREAM", {Answer::Error, 4000}, 1);
  auto answered = rt_.run([&] { return signal.send_answer("v=0\r\n"); });
  EXPECT_TRUE(answered) << "the answer itself went through";
  ASSERT_TRUE(server_->wait_frames(seen_ + 2));
  EXPECT_EQ(sent(), (std::vector<std::string>{"SUBSCRIBE_ANSWER", "PAUSE_STREAM"}));
  ASSERT_TRUE(signal.subscription()) << "the subscription stays";
  EXPECT_TRUE(signal.subscription()->paused);
  EXPECT_TRUE(signal.subscription()->pause_pending);
  EXPECT_EQ(count_logs("ERROR orvo::subscriber pause/resume failed! 4000 Invalid Signal Message"), 1u);

  // The next sync sends it again.
  rt_.run([&] { return signal.sync_stream_state(); });
  EXPECT_FALSE(signal.subscription()->pause_pending);
  EXPECT_EQ(sent(), std::vector<std::string>{"PAUSE_STREAM"});
}

}  // namespace
}  // namespace orvo::testing
