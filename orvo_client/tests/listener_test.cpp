// The listener bridge: every slot forwarded with its arguments, slot 5's
// default, and the shared enabled flag of one conference's wrappers.
#include <gtest/gtest.h>

#include "mlog/tests/capture_log.h"
#include "orvo_client/listener/listener.h"
#include "orvo_client/tests/recording_listener.h"
#include "tests/support/runtime.h"

namespace orvo_client {
namespace {

using namespace std::chrono_literals;
using testing::RecordingListener;
using webrtc::QualityLimitationReason;

// One call of every slot, in slot order.
asio::awaitable<void> call_every_slot(ListenerWrap wrap) {
  // Makes 20 calls in slot order. Counting on_terminate as slot 0, on_spatial_layer_updated is
  // slot 5, and on_peer_screen_state_updated is called twice.
  std::string u = "u1";
  std::string name = "Ann";
  orvo::data::Rectangle rect{1, 2, 3, 4};
  co_await wrap.on_terminate(orvo::OrvoError::network_error());
  ConferenceUser a;
  a.id = "a";
  ConferenceUser b;
  b.id = "b";
  // Users go in as b, a and talking as t2, t1; the recorded line shows them as [a,b] and [t1,t2].
  std::vector<ConferenceUser> users{b, a};
  TalkingSet talking{"t2", "t1"};
  co_await wrap.on_recovered(std::move(users), std::move(talking));
  co_await wrap.on_user_joined(u, name);
  co_await wrap.on_user_left(u);
  // Enum arguments are recorded as their numbers: Receiving as 5, Paused as 6, On as 2.
  co_await wrap.on_peer_normal_state_updated(u, OrvoSdkRemoteDeviceState::Receiving, 3);
  co_await wrap.on_spatial_layer_updated(u, VideoLayer::VGA);
  co_await wrap.on_peer_audio_state_updated(u, true);
  // The rectangle pointer may be null: 1,2,3,4 is recorded for a rectangle and "none" for nullptr.
  co_await wrap.on_peer_screen_state_updated(u, OrvoSdkRemoteDeviceState::Paused, false, 1, &rect);
  co_await wrap.on_peer_screen_state_updated(u, OrvoSdkRemoteDeviceState::On, true, 2, nullptr);
  co_await wrap.on_talking_state(u, false);
  co_await wrap.on_my_talking_state(true);
  co_await wrap.on_my_camera_update(OrvoSdkMediaConnectState::Connected);
  co_await wrap.on_my_microphone_update(OrvoSdkMediaConnectState::Connecting);
  co_await wrap.on_my_screen_update(OrvoSdkMediaConnectState::Paused);
  co_await wrap.on_my_mic_stats(1, 2.5, 3.25, 4, 0.5);
  co_await wrap.on_my_camera_stats(5, 6, 7, 8, 0.25, 640, 360, 30, QualityLimitationReason::Bandwidth);
  co_await wrap.on_my_screen_stats(9, 1, 2, 3, 0, 1920, 1080, 15, QualityLimitationReason::Cpu);
  co_await wrap.on_peer_camera_stats(u, 10, 11, 12, 13, 0.125, 320, 180, 7);
  co_await wrap.on_peer_screen_stats(u, 14, 15, 16, 17, 1, 1280, 720, 5);
  co_await wrap.on_global_audio_stats(18, 19, 20, 21, 0.75);
}

class ListenerWrapTest : public ::testing::Test {
 protected:
  // Drains anything captured earlier, so logs() returns only this test's records.
  void SetUp() override { mlog::testing::CaptureLog::get().take(); }
  std::vector<std::string> logs() { return mlog::testing::CaptureLog::get().take(); }

  pelora::tests::Runtime rt_;
};

TEST_F(ListenerWrapTest, ForwardsEverySlotWithItsArguments) {
  auto listener = std::make_shared<RecordingListener>();
  ListenerWrap wrap(listener);
  rt_.run([&] { return call_every_slot(wrap); });
  // 19 lines, because slot 5 never reaches the listener.
  EXPECT_EQ(listener->lines(),
            (std::vector<std::string>{
                "on_terminate Network error",
                "on_recovered [a,b] [t1,t2]",
                "on_user_joined u1 Ann",
                "on_user_left u1",
                "on_peer_normal_state_updated u1 5 3",
                "on_peer_audio_state_updated u1 true",
                "on_peer_screen_state_updated u1 6 false 1 1,2,3,4",
                "on_peer_screen_state_updated u1 2 true 2 none",
                "on_talking_state u1 false",
                "on_my_talking_state true",
                "on_my_camera_update 3",
                "on_my_microphone_update 1",
                "on_my_screen_update 4",
                "on_my_mic_stats 1 2.5 3.25 4 0.5",
                "on_my_camera_stats 5 6 7 8 0.25 640 360 30 Bandwidth",
                "on_my_screen_stats 9 1 2 3 0 1920 1080 15 Cpu",
                "on_peer_camera_stats u1 10 11 12 13 0.125 320 180 7",
                "on_peer_screen_stats u1 14 15 16 17 1 1280 720 5",
                "on_global_audio_stats 18 19 20 21 0.75",
            }));
  // Slot 5 keeps the interface's default: one Info line, no call.
  EXPECT_EQ(logs(), (std::vector<std::string>{"INFO orvo_client::listener on_spatial_layer_updated u1 VGA"}));
}

// Copies share one enabled flag, while a wrapper built separately from another listener keeps its
// own.
TEST_F(ListenerWrapTest, DisablingOneCopyDisablesTheConferenceButNoOtherConference) {
  auto first = std::make_shared<RecordingListener>();
  auto second = std::make_shared<RecordingListener>();
  ListenerWrap conference(first);
  ListenerWrap copy = conference;
  ListenerWrap other(second);
  // Disabling through the copy is seen by the original.
  copy.disable();
  EXPECT_FALSE(conference.is_enabled());
  rt_.run([&] { return call_every_slot(conference); });
  rt_.run([&] { return call_every_slot(copy); });
  EXPECT_TRUE(first->calls().empty()) << "handed-over arguments are dropped, nothing called";
  EXPECT_TRUE(logs().empty()) << "not even slot 5's default";
  rt_.run([&] { return call_every_slot(other); });
  // 20 calls minus slot 5, which is never forwarded, gives 19 recorded calls.
  EXPECT_EQ(second->calls().size(), 19u);
}

TEST_F(ListenerWrapTest, ACallStartedBeforeTheWrapperIsDisabledRunsToItsEnd) {
  auto listener = std::make_shared<RecordingListener>();
  ListenerWrap wrap(listener);
  // Holds call 0 inside the listener, so on_terminate is still running when disable() is called.
  listener->hold(0);
  auto held = rt_.spawn([wrap]() -> asio::awaitable<void> {
    co_await wrap.on_terminate(runner::RunnerError::ReceiverClosed);
  });
  ASSERT_TRUE(listener->wait_for_count(1));
  wrap.disable();
  // The 50 ms timeout shows the spawned call is still blocked in the listener after disable.
  EXPECT_EQ(held.wait_for(50ms), std::future_status::timeout) << "still in the listener";
  // Completes without waiting for the held call; it is dropped because the wrapper is already
  // disabled.
  rt_.run([&]() -> asio::awaitable<void> { co_await wrap.on_my_mic_stats(1, 1, 1, 1, 1); });
  listener->release(0);
  EXPECT_EQ(held.wait_for(5s), std::future_status::ready);
  // The done flag confirms the held call ran to its end after release.
  ASSERT_TRUE(listener->wait_for([](auto& calls) { return calls[0].done; }));
  EXPECT_EQ(listener->lines(), (std::vector<std::string>{"on_terminate receiver channel has been closed"}))
      << "the stats tick after the disable is dropped";
}

}  // namespace
}  // namespace orvo_client
