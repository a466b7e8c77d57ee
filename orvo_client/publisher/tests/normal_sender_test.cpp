// The camera sender end to end. Nothing in the system gives it a video
// source; the tests that need one hand it over on the sender's own task.
#include <gtest/gtest.h>

#include "orvo_client/publisher/normal_sender.h"
#include "orvo_client/publisher/tests/sender_fixture.h"
#include "platform/mova_rtc/mova_rtc.h"

namespace orvo_client::testing {
namespace {

// A log line is matched whole as level, this target and the message, so each count below checks
// one exact line from the sender's inner task.
const std::string kCameraInner = "orvo_client::publisher::normal_sender::inner";
const std::string kCameraReports = "on_my_camera_update";

class NormalSenderTest : public SenderTest {
 protected:
  // Calls parts(), which joins a fresh client and marks a sender as live, so every test that
  // starts a sender must end with drop() or TearDown fails.
  void start() { camera_.emplace(rt_.executor(), parts()); }
  const SenderAddress& address() const { return camera_->address(); }
  // Settles after the request, so the sender's log lines and connection calls for it exist before
  // the test counts them.
  void subscribe(std::string session_id, bool low, bool mid, bool high) {
    ASSERT_TRUE(camera_->set_simulcast_subscription(std::move(session_id), low, mid, high));
    settle(address());
  }
  // Resetting the optional drops the handle the test holds, which lets the sender's task end;
  // end_sender then waits for that.
  void drop() {
    camera_.reset();
    end_sender();
  }
  std::optional<NormalSender> camera_;
};

TEST_F(NormalSenderTest, WithoutASourceItReportsButNeverPublishes) {
  start();
  subscribe("pub-1", true, false, false);
  EXPECT_EQ(count_logs("INFO " + kCameraInner + " set_simulcast_subscription pub-1 ltrue mfalse hfalse"), 1u);
  // With nothing published there is no current session, so even the matching id is refused as
  // outdated.
  EXPECT_EQ(count_logs("INFO " + kCameraInner + " set_simulcast_subscription is outdated, session_id=pub-1 current=None"), 1u);
  // Report 1 is the Connecting code, as the notifier's own table shows for a first report.
  wait_reports(kCameraReports, {"1"});
  // Not even a retryable hang-up publishes it.
  camera_->on_hang_up(hangup("pub-1", true));
  settle(address());
  drop();
  EXPECT_TRUE(frames().empty());
  wait_reports(kCameraReports, {"1", "0"});
  EXPECT_EQ(count_logs("INFO " + kCameraInner + " normal sender stopped"), 1u);
}

TEST_F(NormalSenderTest, WithASourceItPublishesFollowsSubscriptionsPausesAndRefreshesOnRecovery) {
  void* object = mova_test_new_media_object();
  start();
  on_sender(address(), [object](SenderInner& s) -> asio::awaitable<void> {
    auto& camera = static_cast<NormalSenderInner&>(s);
    camera.video_source = webrtc::RtcObject::adopt(object);
    co_await camera.try_publish();
  });
  auto pc = pc_id(address());
  ASSERT_TRUE(pc);
  EXPECT_NE(frames("PUBLISH").at(0).find(R"("publisherType":"normal","media":{"video":{"mute":false}})"),
            std::string::npos);
  EXPECT_EQ(count_calls(*pc, "add_video_source"), 1u);
  EXPECT_TRUE(wait_log("DEBUG " + kCameraInner + " on_ice_connection_change: IceConnectionConnected"));
  mova_test_drive_ice(static_cast<std::uint32_t>(*pc), 3);
  // In the notifier's codes, 3 is Connected and not paused; 4 below is Connected while paused, and
  // 0 is Closed.
  wait_reports(kCameraReports, {"1", "3"});
  auto sid = session_id(address());

  // Only the live session's exact id switches layers.
  subscribe(sid.substr(0, sid.size() - 1), true, true, true);
  // The id with its last character cut is logged as outdated against the live session, and no
  // layer call reaches the connection.
  EXPECT_EQ(count_logs("INFO " + kCameraInner + " set_simulcast_subscription is outdated, session_id=" +
                       sid.substr(0, sid.size() - 1) + " current=Some(\"" + sid + "\")"),
            1u);
  EXPECT_EQ(count_calls(*pc, "set_video_codec_layers"), 0u);
  // Even a subscription to no layer at all is applied, because it names the live session.
  subscribe(sid, false, false, false);
  EXPECT_EQ(count_logs("INFO " + kCameraInner + " set_simulcast_subscription success"), 1u);
  EXPECT_EQ(count_calls(*pc, "set_video_codec_layers"), 1u);

  // The pause flag takes the video off and puts it back.
  pause_.first.send(true);
  wait_reports(kCameraReports, {"1", "3", "4"});
  // Pausing removes the video source from the same connection instead of closing it, and resuming
  // adds it again, so add_video_source counts two.
  EXPECT_EQ(count_calls(*pc, "remove_video_source"), 1u);
  pause_.first.send(false);
  wait_reports(kCameraReports, {"1", "3", "4", "3"});
  EXPECT_EQ(count_calls(*pc, "add_video_source"), 2u);
  EXPECT_EQ(media_states_carry({R"({"video":{"mute":true}})", R"({"video":{"mute":false}})"}),
            (std::vector<bool>{true, true}));

  // A kept session: the server sees the video anew, and nothing else moves.
  const auto before = kinds().size();
  camera_->on_orvo_recovered(joined_->client.clone(), kept({sid}));
  settle(address());
  EXPECT_EQ(kinds_since(before), (std::vector<std::string>{"MEDIA_STATE", "MEDIA_STATE"}));
  EXPECT_EQ(media_states_carry({R"({"video":{"mute":true}})", R"({"video":{"mute":false}})",
                                R"({"video":{"mute":true}})", R"({"video":{"mute":false}})"}),
            (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(pc_id(address()), pc);
  EXPECT_EQ(count_calls(*pc, "add_video_source"), 2u);

  drop();
  // Dropping a publishing sender unpublishes exactly once and then reports Closed.
  EXPECT_EQ(frames("UNPUBLISH").size(), 1u);
  wait_reports(kCameraReports, {"1", "3", "4", "3", "0"});
  EXPECT_EQ(mova_test_ref_count(object), 1) << "every reference of the sender given back";
  release_ref_count(object);
}

}  // namespace
}  // namespace orvo_client::testing
