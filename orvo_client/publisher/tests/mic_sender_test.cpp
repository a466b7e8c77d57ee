// The microphone sender end to end: the real signalling client against the
// local wss server and the media-library model's connections, driven through
// the sender's handle; what reaches the server, the library and the listener.
#include <gtest/gtest.h>

#include "orvo_client/publisher/mic_sender.h"
#include "orvo_client/publisher/tests/sender_fixture.h"

namespace orvo_client::testing {
namespace {

using pelora::tests::Answer;
using pelora::tests::Reply;

const std::string kInner = "orvo_client::publisher::mic_sender::inner";
const std::string kReports = "on_my_microphone_update";

class MicSenderTest : public SenderTest {
 protected:
  void start(runner::Timings t = timings()) { mic_.emplace(rt_.executor(), parts(t)); }
  const SenderAddress& address() const { return mic_->address(); }
  ClientResult<void> open() {
    return rt_.run([&] { return mic_->open_my_microphone(); });
  }
  // Open, publish, and ICE up to "completed": Connecting, then Connected.
  std::uint64_t open_connected() {
    EXPECT_TRUE(open());
    EXPECT_EQ(wait_frames_of("PUBLISH_OFFER", 1).size(), 1u);
    settle(address());
    auto pc = pc_id(address());
    EXPECT_TRUE(pc);
    EXPECT_TRUE(wait_log("DEBUG " + kInner + " on_ice_connection_change: IceConnectionConnected"));
    mova_test_drive_ice(static_cast<std::uint32_t>(pc.value_or(0)), 3);
    wait_reports(kReports, {"1", "3"});
    return pc.value_or(0);
  }
  void drop() {
    mic_.reset();
    end_sender();
  }

  std::optional<MicSender> mic_;
};

TEST_F(MicSenderTest, OpenPublishesThenCloseAndOpenOnlyMoveTheTrack) {
  start();
  // A close before any open sends nothing and shows the fresh state.
  ASSERT_TRUE(mic_->close_my_microphone());
  settle(address());
  wait_reports(kReports, {"1"});
  EXPECT_TRUE(frames().empty());

  auto pc = open_connected();
  auto sent = kinds();
  sent.resize(2);
  EXPECT_EQ(sent, (std::vector<std::string>{"PUBLISH", "PUBLISH_OFFER"}));
  EXPECT_NE(frames("PUBLISH")[0].find(R"("publisherType":"audio","media":{"audio":{"mute":false}})"),
            std::string::npos);
  auto names = pc_call_names(pc);
  names.resize(5);
  EXPECT_EQ(names, (std::vector<std::string>{"create_peer_connection", "open_microphone", "create_offer",
                                             "set_local_description", "set_remote_description"}));

  // Close keeps the publication: only the track closes, and Connected shows as Paused.
  ASSERT_TRUE(mic_->close_my_microphone());
  settle(address());
  wait_reports(kReports, {"1", "3", "4"});
  EXPECT_EQ(media_states_carry({R"({"audio":{"mute":true}})"}), std::vector<bool>{true});
  EXPECT_EQ(pc_id(address()), pc);

  ASSERT_TRUE(open());
  settle(address());
  wait_reports(kReports, {"1", "3", "4", "3"});
  EXPECT_EQ(media_states_carry({R"({"audio":{"mute":true}})", R"({"audio":{"mute":false}})"}),
            (std::vector<bool>{true, true}));
  // A second open reopens the track and sends nothing new.
  ASSERT_TRUE(open());
  settle(address());
  EXPECT_EQ(frames("MEDIA_STATE").size(), 2u);
  EXPECT_EQ(count_calls(pc, "open_microphone"), 3u);
  EXPECT_EQ(frames("PUBLISH").size(), 1u);

  drop();
  EXPECT_EQ(frames("UNPUBLISH").size(), 1u);
  wait_reports(kReports, {"1", "3", "4", "3", "0"});
  EXPECT_EQ(count_logs("INFO " + kInner + " mic sender stopped"), 1u);
}

TEST_F(MicSenderTest, OpenAnswersBeforePublishingAndAFailedPublishClosesUnlessTheNetworkIsGone) {
  struct Case {
    const char* what;
    Reply publish_reply;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"no reply in time", {Answer::Silence}, true},
      {"an error reply", {Answer::Error}, true},
      {"the connection lost", {Answer::Disconnected}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = timings();
    t.reply_timeout = 300ms;
    server_->set_reply("PUBLISH", c.publish_reply, 1);
    start(t);
    // Answered while PUBLISH still waits for the server.
    ASSERT_TRUE(open());
    EXPECT_EQ(wait_frames_of("PUBLISH", 1).size(), 1u);
    EXPECT_TRUE(wait_log_starting("ERROR " + kInner + " MicSender publish error: OrvoError("));
    settle(address());
    EXPECT_EQ(enabled(address()), !c.closes);
    wait_reports(kReports, c.closes ? std::vector<std::string>{"1", "0"} : std::vector<std::string>{"1"});
    EXPECT_EQ(pc_id(address()), std::nullopt);
    drop();
    next_case();
  }
}

}  // namespace
}  // namespace orvo_client::testing
