// The notifier's reporting rule over a recording listener: one report per
// change of what the host sees, paused showing only on a connected state.
#include <gtest/gtest.h>

#include "orvo_client/publisher/state_notifier.h"
#include "orvo_client/tests/recording_listener.h"
#include "tests/support/runtime.h"

namespace orvo_client {
namespace {

using S = SenderConnectionState;

// One call on the notifier: either update with a state and the paused flag, or notify with the
// paused flag alone.
struct Step {
  bool update;  // else notify
  S state;
  bool paused;
};

// Each line is the report method and its code. The third case shows the rule: Connected while
// paused reports 4, the same state unpaused reports nothing, and the following notify reports 3.
TEST(StateNotifier, ReportsOncePerChangeOfWhatTheHostSees) {
  struct Case {
    const char* what;
    NotifierKind kind;
    std::vector<Step> steps;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"New on a fresh notifier", NotifierKind::Microphone, {{true, S::New, false}}, {}},
      {"a first notify shows New as Connecting", NotifierKind::Camera, {{false, S::New, true}},
       {"on_my_camera_update 1"}},
      {"the same state with another paused flag is no change; a notify is",
       NotifierKind::Screen,
       {{true, S::Connected, true}, {true, S::Connected, false}, {false, S::New, false}},
       {"on_my_screen_update 4", "on_my_screen_update 3"}},
      {"Closed twice", NotifierKind::Microphone, {{true, S::Closed, false}, {true, S::Closed, true}},
       {"on_my_microphone_update 0"}},
      {"Disconnected, then Connected while paused", NotifierKind::Microphone,
       {{true, S::Disconnected, true}, {true, S::Connected, true}},
       {"on_my_microphone_update 2", "on_my_microphone_update 4"}},
      {"Connecting and New look alike", NotifierKind::Microphone,
       {{false, S::New, false}, {true, S::Connecting, false}}, {"on_my_microphone_update 1"}},
  };
  // One runtime serves all cases, while each case gets its own listener and notifier so that no
  // earlier report counts.
  pelora::tests::Runtime rt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto listener = std::make_shared<testing::RecordingListener>();
    StateNotifier notifier(ListenerWrap(listener), c.kind);
    // The steps run in order inside one coroutine, since update and notify are awaitable.
    rt.run([&]() -> asio::awaitable<void> {
      for (const auto& s : c.steps) {
        if (s.update) co_await notifier.update(s.state, s.paused);
        else co_await notifier.notify(s.paused);
      }
    });
    EXPECT_EQ(listener->lines(), c.lines);
  }
}

TEST(StateNotifier, OnlyACompletedIceConnectionCountsAsConnected) {
  using I = webrtc::IceConnectionState;
  const std::vector<std::pair<I, S>> table = {
      {I::IceConnectionNew, S::Connecting},       {I::IceConnectionChecking, S::Connecting},
      {I::IceConnectionConnected, S::Connecting}, {I::IceConnectionCompleted, S::Connected},
      {I::IceConnectionFailed, S::Disconnected},  {I::IceConnectionDisconnected, S::Disconnected},
      {I::IceConnectionClosed, S::Closed},
  };
  // The ICE Connected state still maps to Connecting; only Completed counts as Connected, and
  // Failed and Disconnected both map to Disconnected.
  for (auto [ice, state] : table) EXPECT_EQ(sender_state(ice), state) << webrtc::display(ice);
}

}  // namespace
}  // namespace orvo_client
