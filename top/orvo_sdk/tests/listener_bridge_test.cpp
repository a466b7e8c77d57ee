// Every event of the core's listener record, driven through the bridge to
// the host's listener: each reaches its own slot with its own arguments.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvo_sdk/orvo_sdk.h"
#include "orvo_sdk/orvo_sdk_conference.h"
#include "tests/support/fake_flat/fake_flat.h"
#include "top/orvo_sdk/src/run_loop.h"
#include "top/orvo_sdk/tests/counting_event.h"
#include "top/orvo_sdk/tests/string_view.h"

namespace {

using velto::OrvoSDKConference;
using velto::OrvoSDKErrorCode;

// Turns a double into its shortest text, as the expected strings write it. std::to_string gives
// six decimals, then trailing zeros and a bare dot are cut. So 2.25 becomes "2.250000" then
// "2.25", 3 becomes "3." then "3", and 0 becomes "0".
std::string N(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}
// Joins strings and C strings with commas through a fold expression, so Args("a", "5", "3") gives
// "a,5,3". The comma depends on whether the output is still empty, so an empty first argument gets
// no comma after it.
template <class... T>
std::string Args(const T&... args) {
  std::string out;
  ((out += (out.empty() ? "" : ",") + std::string(args)), ...);
  return out;
}
std::string U(std::uint64_t v) { return std::to_string(v); }
std::string B(bool v) { return v ? "true" : "false"; }

// Every slot the system calls, written down as "slot: arguments".
class AllSlots : public OrvoSDKConference::Listener {
 public:
  // Holds one "slot: arguments" entry per call, in the order the bridge made the calls. Deliver
  // empties it before and after each event.
  std::vector<std::string> seen;

  // The error code is cast to unsigned before U prints it; the other slots hand their enum states
  // straight to U.
  void OnTerminate(OrvoSDKErrorCode c) override { Note(0, U(static_cast<unsigned>(c))); }
  void OnUserJoined(const char* id, const char* name) override { Note(2, Args(id, name)); }
  void OnUserLeft(const char* id) override { Note(3, id); }
  // The slot numbers are fixed tags that the expected strings in the tests match. They skip
  // values, so they are not positions in the record.
  void OnPeerNormalStateUpdated(const char* id, OrvoSdkRemoteDeviceState s, unsigned l) override {
    Note(4, Args(id, U(s), U(l)));
  }
  void OnPeerAudioStateUpdated(const char* id, bool audio) override { Note(5, Args(id, B(audio))); }
  void OnPeerScreenStateUpdated(const char* id, OrvoSdkRemoteDeviceState s, bool audio, unsigned l,
                                std::optional<OrvoSdkRectangle>& r) override {
    // The optional rectangle prints as left, top, width and height after the layer, or as "none"
    // when the bridge passes it empty.
    Note(6, Args(id, U(s), B(audio), U(l),
                 r ? Args(U(r->left), U(r->top), U(r->width), U(r->height)) : "none"));
  }
  void OnMyCameraUpdate(OrvoSdkMediaConnectState s) override { Note(7, U(s)); }
  void OnMyMicrophoneUpdate(OrvoSdkMediaConnectState s) override { Note(8, U(s)); }
  void OnMyScreenUpdate(OrvoSdkMediaConnectState s) override { Note(9, U(s)); }
  void OnPeerTalkingState(const char* id, bool t) override { Note(10, Args(id, B(t))); }
  void OnMyTalkingState(bool t) override { Note(11, B(t)); }
  void OnMyMicStats(std::uint64_t rtt, double j, double b, std::uint64_t p, double f) override {
    Note(13, Figures(rtt, j, b, p, f));
  }
  void OnMyCameraStats(std::uint64_t rtt, double j, double b, std::uint64_t p, double f, unsigned w,
                       unsigned h, unsigned fps, const char* reason) override {
    Note(15, Args(Figures(rtt, j, b, p, f), U(w), U(h), U(fps), reason));
  }
  void OnMyScreenStats(std::uint64_t rtt, double j, double b, std::uint64_t p, double f, unsigned w,
                       unsigned h, unsigned fps, const char* reason) override {
    Note(17, Args(Figures(rtt, j, b, p, f), U(w), U(h), U(fps), reason));
  }
  void OnPeerScreenStats(const char* id, std::uint64_t rtt, double j, double b, std::uint64_t p,
                         double f, unsigned w, unsigned h, unsigned fps) override {
    Note(19, Args(id, Figures(rtt, j, b, p, f), U(w), U(h), U(fps)));
  }
  void OnPeerCameraStats(const char* id, std::uint64_t rtt, double j, double b, std::uint64_t p,
                         double f, unsigned w, unsigned h, unsigned fps) override {
    Note(21, Args(id, Figures(rtt, j, b, p, f), U(w), U(h), U(fps)));
  }
  void OnGlobalMicStats(std::uint64_t rtt, double j, double b, std::uint64_t p, double f) override {
    Note(23, Figures(rtt, j, b, p, f));
  }

 private:
  // Prefixes the arguments with the slot tag, e.g. Note(3, "zed") stores "3: zed".
  void Note(int slot, const std::string& args) { seen.push_back(U(slot) + ": " + args); }
  // The round-trip time and packet count print as integers and the three doubles through N. So
  // (11, 1.5, 2.25, 4, 0.125) gives "11,1.5,2.25,4,0.125".
  static std::string Figures(std::uint64_t rtt, double j, double b, std::uint64_t p, double f) {
    return Args(U(rtt), N(j), N(b), U(p), N(f));
  }
};

using orvo_sdk::testing::View;

// Each test starts with a joined conference whose listener is host_. Its room already holds user
// "a", named "Ann", with audio.
class ListenerBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_flat::Reset();
    // Shutting the singleton loop down first drops any sink and tasks left by an earlier test, so
    // Initialize installs event_ afresh.
    orvo_sdk::RunLoop::Instance().Shutdown();
    ASSERT_EQ(velto::OrvoSDKInitialize(velto::OrvoSDKEnvironment::Alpha,
                                       velto::OrvoSDKLogLevel::Off, event_.get()),
              OrvoSDKErrorCode::Success);
    conference_ = OrvoSDKConference::Make(&host_, nullptr);
    ASSERT_EQ(conference_->Join("name", "me", "user-secret", "room-secret"),
              OrvoSDKErrorCode::Success);
    OrvoUserSummarizer a{};
    a.id = View("a");
    a.name = View("Ann");
    a.has_audio = true;
    // The fake completes the join with one user summary and an Ok code. Drain then runs the tasks
    // this queued, so the record of "a" exists before any test event arrives.
    fake_flat::CompleteJoin(fake_flat::NewHandle(), &a, 1, ErrorCodeRs_Ok);
    Drain();
  }
  // The conference is dropped before the fake's count of bad releases is read, so handles it gives
  // back at destruction are counted too.
  void TearDown() override {
    conference_ = nullptr;
    orvo_sdk::RunLoop::Instance().Shutdown();
    EXPECT_EQ(fake_flat::BadReleases(), 0);
    fake_flat::Reset();
  }
  // Loops rather than calling Run once, because tasks posted during a Run wait for the next one.
  void Drain() {
    while (velto::OrvoSDKNeedRun()) velto::OrvoSDKRun();
  }
  // The fake invokes the lambda with the listener record the bridge registered, and draining
  // delivers the resulting host calls. They are returned and cleared, so each result holds only
  // this event's calls.
  std::vector<std::string> Deliver(const std::function<void(const OrvoListenerDelegate&)>& event) {
    host_.seen.clear();
    fake_flat::Emit(event);
    Drain();
    return std::exchange(host_.seen, {});
  }

  // Declared first, so the sink outlives host_ and conference_, which are destroyed before it.
  velto::ref_ptr<orvo_sdk::testing::CountingEvent> event_{new orvo_sdk::testing::CountingEvent};
  AllSlots host_;
  velto::ref_ptr<OrvoSDKConference> conference_;
};

TEST_F(ListenerBridge, EachEventReachesItsHostSlotWithItsArguments) {
  using L = const OrvoListenerDelegate&;
  const OrvoSdkStringView a = View("a"), zed = View("zed"), reason = View("bandwidth");
  const OrvoSdkRectangle rect{1, 2, 320, 200};
  struct Case {
    const char* member;
    std::function<void(L)> emit;
    const char* host;  // null: the host is not called
  };
  // on_recovered has no host slot and expects no call. on_user_joined passes "bandwidth" as the
  // name, giving "2: zed,bandwidth". on_talking_state reaches the peer talking slot and
  // on_global_audio_stats the global mic slot. Enum states appear as the numbers U prints for
  // them.
  const Case cases[] = {
      {"on_terminate", [](L l) { l.on_terminate(ErrorCodeRs_Ok, l.user_data); }, "0: 0"},
      {"on_recovered", [](L l) { l.on_recovered(nullptr, 0, l.user_data); }, nullptr},
      {"on_user_joined", [&](L l) { l.on_user_joined(&zed, &reason, l.user_data); },
       "2: zed,bandwidth"},
      {"on_user_left", [&](L l) { l.on_user_left(&zed, l.user_data); }, "3: zed"},
      {"on_peer_normal_state_updated",
       [&](L l) {
         l.on_peer_normal_state_updated(&a, OrvoSdkRemoteDeviceState_Receiving, 3, l.user_data);
       },
       "4: a,5,3"},
      {"on_peer_audio_state_updated",
       [&](L l) { l.on_peer_audio_state_updated(&a, false, l.user_data); }, "5: a,false"},
      {"on_peer_screen_state_updated",
       [&](L l) {
         // The rectangle {1, 2, 320, 200} comes out after the state, audio flag and layer as
         // "1,2,320,200".
         l.on_peer_screen_state_updated(&a, OrvoSdkRemoteDeviceState_On, true, 2, &rect,
                                        l.user_data);
       },
       "6: a,2,true,2,1,2,320,200"},
      {"on_my_camera_update",
       [](L l) { l.on_my_camera_update(OrvoSdkMediaConnectState_Connecting, l.user_data); },
       "7: 1"},
      {"on_my_microphone_update",
       [](L l) { l.on_my_microphone_update(OrvoSdkMediaConnectState_Disconnected, l.user_data); },
       "8: 2"},
      {"on_my_screen_update",
       [](L l) { l.on_my_screen_update(OrvoSdkMediaConnectState_Closed, l.user_data); }, "9: 0"},
      {"on_talking_state", [&](L l) { l.on_talking_state(&a, true, l.user_data); },
       "10: a,true"},
      {"on_my_talking_state", [](L l) { l.on_my_talking_state(true, l.user_data); }, "11: true"},
      {"on_my_mic_stats", [](L l) { l.on_my_mic_stats(11, 1.5, 2.25, 4, 0.125, l.user_data); },
       "13: 11,1.5,2.25,4,0.125"},
      {"on_my_camera_stats",
       [&](L l) {
         // Whole-valued doubles lose their decimals through N, so the 3 prints as "3" beside 0.5
         // and 0.25.
         l.on_my_camera_stats(12, 0.5, 3, 5, 0.25, 640, 360, 30, &reason, l.user_data);
       },
       "15: 12,0.5,3,5,0.25,640,360,30,bandwidth"},
      {"on_my_screen_stats",
       [&](L l) {
         l.on_my_screen_stats(13, 0.75, 4, 6, 0.5, 1920, 1080, 15, &reason, l.user_data);
       },
       "17: 13,0.75,4,6,0.5,1920,1080,15,bandwidth"},
      {"on_peer_screen_stats",
       [&](L l) {
         l.on_peer_screen_stats(&a, 14, 1, 5, 7, 0.0625, 1280, 720, 10, l.user_data);
       },
       "19: a,14,1,5,7,0.0625,1280,720,10"},
      {"on_peer_camera_stats",
       [&](L l) { l.on_peer_camera_stats(&zed, 15, 2, 6, 8, 1, 320, 180, 24, l.user_data); },
       "21: zed,15,2,6,8,1,320,180,24"},
      {"on_global_audio_stats",
       [](L l) { l.on_global_audio_stats(16, 3, 7, 9, 0.375, l.user_data); },
       "23: 16,3,7,9,0.375"},
  };
  // Each event is delivered alone and must yield exactly its one expected line, or nothing for a
  // null host entry. The trace names the record member when it fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const auto seen = Deliver(c.emit);
    if (c.host == nullptr) {
      EXPECT_TRUE(seen.empty());
    } else {
      EXPECT_EQ(seen, std::vector<std::string>{c.host});
    }
  }
}

// A second join for "a" must still reach the host with the new name. The stored user keeps its
// name, audio, talking and screen state.
TEST_F(ListenerBridge, AJoinOfAPresentIdKeepsItsRecordAndStillCallsTheHost) {
  const OrvoSdkStringView a = View("a"), other = View("Other");
  // This first delivery only sets the screen and talking state of "a", with no rectangle; its host
  // calls are dropped.
  Deliver([&](const OrvoListenerDelegate& l) {
    l.on_peer_screen_state_updated(&a, OrvoSdkRemoteDeviceState_On, true, 2, nullptr, l.user_data);
    l.on_talking_state(&a, true, l.user_data);
  });
  EXPECT_EQ(Deliver([&](const OrvoListenerDelegate& l) {
              l.on_user_joined(&a, &other, l.user_data);
            }),
            std::vector<std::string>{"2: a,Other"});
  // The record keeps the values from the setup join and the first delivery, not the name "Other".
  auto user = conference_->GetUser("a");
  ASSERT_TRUE(user);
  EXPECT_STREQ(user->Name(), "Ann");
  EXPECT_TRUE(user->HasAudio());
  EXPECT_TRUE(user->IsTalking());
  EXPECT_EQ(user->ScreenState(), OrvoSdkRemoteDeviceState_On);
  EXPECT_TRUE(user->ScreenHasAudio());
}

}  // namespace
