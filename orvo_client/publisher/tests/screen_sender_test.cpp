// The screen sender end to end: the real signalling client against the
// local wss server and the media-library model's connections and capture
// objects, driven through the sender's handle.
#include <gtest/gtest.h>

#include "orvo_client/publisher/screen_sender.h"
#include "orvo_client/publisher/tests/sender_fixture.h"
#include "platform/mova_rtc/mova_rtc.h"

namespace orvo_client::testing {
namespace {

// These are the target of the screen sender's inner log lines and the listener method that
// receives its state reports.
const std::string kScreenInner = "orvo_client::publisher::screen_sender::inner";
const std::string kScreenReports = "on_my_screen_update";

// One capture object of the model, with the test's own reference.
struct Capture {
  Capture() : object(mova_test_new_desktop_source()) {}
  ~Capture() { release_ref_count(object); }
  webrtc::RtcObject take() const { return webrtc::RtcObject::adopt(object); }
  int refs() const { return mova_test_ref_count(object); }
  void* object;
};

class ScreenSenderTest : public SenderTest {
 protected:
  void start() { screen_.emplace(rt_.executor(), parts()); }
  const SenderAddress& address() const { return screen_->address(); }
  // Runs open_my_screen on the runtime and hands back its result; a null audio means the share has
  // no system audio, and this helper always leaves the third argument empty.
  ClientResult<void> open(const Capture& desktop, const Capture* audio) {
    return rt_.run([&] {
      return screen_->open_my_screen(desktop.take(), audio ? std::optional(audio->take()) : std::nullopt,
                                     std::nullopt);
    });
  }
  // The first open: published, then ICE completed.
  std::uint64_t open_connected(const Capture& desktop, const Capture* audio) {
    EXPECT_TRUE(open(desktop, audio));
    EXPECT_EQ(wait_frames_of("PUBLISH_OFFER", 1).size(), 1u);
    settle(address());
    auto pc = pc_id(address());
    EXPECT_TRUE(pc);
    EXPECT_TRUE(wait_log("DEBUG " + kScreenInner + " on_ice_connection_change: IceConnectionConnected"));
    mova_test_drive_ice(static_cast<std::uint32_t>(pc.value_or(0)), 3);
    wait_reports(kScreenReports, {"1", "3"});
    return pc.value_or(0);
  }
  void synchronize(std::string user) {
    EXPECT_TRUE(rt_.run([&] { return screen_->syncrhonize_param({std::move(user)}); }));
  }
  void drop() {
    screen_.reset();
    end_sender();
  }

  std::optional<ScreenSender> screen_;
};

TEST_F(ScreenSenderTest, ShareWithSystemAudioThenANewOpenOnTheLiveShareAndTheParameter) {
  Capture desktop, audio, desktop2;
  start();
  // Nothing is shared yet: the parameter goes to nobody.
  synchronize("u2");
  EXPECT_TRUE(frames().empty());

  auto pc = open_connected(desktop, &audio);
  EXPECT_NE(frames("PUBLISH")[0].find(R"("publisherType":"screen","media":{"video":{"mute":false},"audio":{"mute":false}})"),
            std::string::npos)
      << frames("PUBLISH")[0];
  // Sources are attached only after the remote description is applied, so the two calls right
  // after it must be the desktop and then the audio; min keeps the range inside the log when fewer
  // calls follow.
  auto names = pc_call_names(pc);
  auto remote = std::ranges::find(names, "set_remote_description");
  ASSERT_NE(remote, names.end());
  EXPECT_EQ(std::vector<std::string>(remote + 1, std::min(remote + 3, names.end())),
            (std::vector<std::string>{"add_desktop_source", "add_audio_source"}));
  EXPECT_EQ(desktop.refs(), 3) << "the test's, the sender's and the connection's";

  // A new desktop without audio on the live share: no new publication, and
  // the earlier system audio leaves the connection.
  mova_test_clear_call_log();
  ASSERT_TRUE(open(desktop2, nullptr));
  settle(address());
  EXPECT_EQ(frames("PUBLISH").size(), 1u);
  EXPECT_EQ(pc_id(address()), pc);
  // The new desktop source is added before the old system audio is removed, and both happen on the
  // same connection.
  EXPECT_EQ(pc_call_names(pc), (std::vector<std::string>{"add_desktop_source", "remove_audio_source"}));
  EXPECT_EQ(media_states_carry({R"({"video":{"mute":false},"audio":{"mute":true}})"}), std::vector<bool>{true});
  // Both counts back at 1 mean the first desktop and the audio were let go once they were
  // replaced, leaving only the test's own reference.
  EXPECT_EQ(desktop.refs(), 1);
  EXPECT_EQ(audio.refs(), 1);

  synchronize("u2");
  // Now that a share exists, the parameter goes as a custom event to the named user, carrying the
  // publication's session id and a null rect because open passed none.
  auto events = wait_frames_of("SEND_CUSTOM_EVENT", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("targetUserIds":["u2"])"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(R"("event":"SCREEN_SHARE")"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(R"("publisherId":")" + session_id(address()) + R"(")"), std::string::npos)
      << events[0];
  EXPECT_NE(events[0].find(R"("rect":null)"), std::string::npos) << events[0];

  ASSERT_TRUE(screen_->close());
  settle(address());
  EXPECT_EQ(frames("UNPUBLISH").size(), 1u);
  wait_reports(kScreenReports, {"1", "3", "0"});
  // After close the parameter again reaches nobody, so the event count stays at one.
  synchronize("u3");
  EXPECT_EQ(frames("SEND_CUSTOM_EVENT").size(), 1u);
  drop();
  EXPECT_TRUE(wait_log("INFO " + kScreenInner + " screen sender stopped"));
  // The connection's references go with its thread, which may outlive the sender's task.
  for (const auto* c : {&desktop, &audio, &desktop2})
    EXPECT_TRUE(eventually([&] { return c->refs() == 1; })) << c->refs();
}

// One scripted failure of add_desktop_source makes the second open fail with a WebRTC async error.
TEST_F(ScreenSenderTest, AFailedAttachOnALiveShareTakesTheShareOffTheConnection) {
  Capture desktop, audio, desktop2;
  start();
  auto pc = open_connected(desktop, &audio);
  mova_test_clear_call_log();
  mova_test_script_pc(static_cast<std::uint32_t>(pc), "add_desktop_source", kFailed, 1);
  auto opened = open(desktop2, &audio);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), OrvoClientError::Kind::WebrtcAsyncError);
  settle(address());
  // The failure takes both sources off and announces both as muted while the connection stays, so
  // the reported state is 4, Connected while paused.
  EXPECT_EQ(pc_call_names(pc),
            (std::vector<std::string>{"add_desktop_source", "remove_desktop_source", "remove_audio_source"}));
  EXPECT_EQ(media_states_carry({R"({"video":{"mute":true},"audio":{"mute":true}})"}), std::vector<bool>{true});
  // The connection stays, shown as paused without a desktop source.
  EXPECT_EQ(pc_id(address()), pc);
  wait_reports(kScreenReports, {"1", "3", "4"});
  // The rejected desktop holds no reference beyond the test's own.
  EXPECT_EQ(desktop2.refs(), 1);
  drop();
  wait_reports(kScreenReports, {"1", "3", "4", "0"});
}

TEST_F(ScreenSenderTest, TheSourceEndingClosesTheShareAndAnOldConnectionsEventIsIgnored) {
  Capture desktop;
  start();
  auto pc = open_connected(desktop, nullptr);
  // The ended event is raised on the live connection and flushed before the test waits for the
  // sender to log it.
  mova_test_emit_media_source_ended(static_cast<std::uint32_t>(pc));
  mova_test_flush_events();
  EXPECT_TRUE(wait_log("INFO " + kScreenInner + " on_media_source_ended"));
  settle(address());
  // The ended source closes the share: one UNPUBLISH and a Closed report, with no new publication.
  wait_reports(kScreenReports, {"1", "3", "0"});
  EXPECT_EQ(frames("UNPUBLISH").size(), 1u);
  // The sender lets its own reference go before it reports the share closed;
  // the connection's goes when the connection's thread ends, after the
  // sender has dropped its handle.
  EXPECT_TRUE(eventually([&] { return desktop.refs() == 1; })) << desktop.refs();
  // The share is gone; a late event of its connection changes nothing.
  on_sender(address(), [pc](SenderInner& s) { return dispatch::media_source_ended(s, pc); });
  // Dispatching the old connection's event straight to the sender's task finds no matching
  // connection, so it is only logged and ignored.
  EXPECT_TRUE(wait_log("WARN orvo_client::webrtc_listener Ignoring media source ended event for unknown pc_id: " +
                       std::to_string(pc)));
  drop();
}

// In both cases the old publication is torn down and a new one is published on a new connection,
// attaching exactly the sources the share still holds.
TEST_F(ScreenSenderTest, AHangUpOrALostSessionPublishesAnewWithTheHeldSources) {
  struct Case {
    const char* what;
    bool with_audio;
    bool hang_up;  // else a recovery that did not keep the session
    std::string publish_media;
    std::vector<std::string> attached;
  };
  const std::vector<Case> cases = {
      {"retryable hang-up without system audio", false, true, R"({"video":{"mute":false},"audio":{"mute":true}})",
       {"add_desktop_source"}},
      {"lost session with system audio", true, false, R"({"video":{"mute":false},"audio":{"mute":false}})",
       {"add_desktop_source", "add_audio_source"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Capture desktop, audio;
    start();
    auto pc = open_connected(desktop, c.with_audio ? &audio : nullptr);
    auto sid = session_id(address());
    const auto before = kinds().size();
    // A recovery whose kept set is empty counts as a lost session, just like a retryable hang-up
    // of the live one.
    if (c.hang_up) screen_->on_hang_up(hangup(sid, true));
    else screen_->on_orvo_recovered(joined_->client.clone(), kept({}));
    settle(address());
    EXPECT_EQ(kinds_since(before), (std::vector<std::string>{"UNPUBLISH", "PUBLISH", "PUBLISH_OFFER"}));
    // Index 1 is the new publication; its media shows audio as muted when no system audio was
    // given.
    EXPECT_NE(frames("PUBLISH").at(1).find(c.publish_media), std::string::npos) << frames("PUBLISH").at(1);
    auto now = pc_id(address());
    ASSERT_TRUE(now);
    EXPECT_NE(*now, pc);
    auto names = pc_call_names(*now);
    // Only the add_ calls are compared; the new connection's other calls are not part of this
    // rule.
    std::erase_if(names, [](const std::string& n) { return !n.starts_with("add_"); });
    EXPECT_EQ(names, c.attached);
    drop();
    // The sender is dropped before next_case replaces the client, server and listener for the next
    // row.
    next_case();
  }
}

TEST_F(ScreenSenderTest, ThePauseFlagTakesTheShareOffAndItsEndPutsItBack) {
  Capture desktop, audio;
  start();
  auto pc = open_connected(desktop, &audio);
  mova_test_clear_call_log();
  // Pausing removes the desktop source and then the audio, and the connection is kept.
  pause_.first.send(true);
  wait_reports(kScreenReports, {"1", "3", "4"});
  EXPECT_EQ(pc_call_names(pc), (std::vector<std::string>{"remove_desktop_source", "remove_audio_source"}));
  pause_.first.send(false);
  wait_reports(kScreenReports, {"1", "3", "4", "3"});
  auto names = pc_call_names(pc);
  // Calls whose names start with microphone are left out before the order is compared.
  std::erase_if(names, [](const std::string& n) { return n.starts_with("microphone"); });
  EXPECT_EQ(names, (std::vector<std::string>{"remove_desktop_source", "remove_audio_source",
                                             "add_desktop_source", "add_audio_source"}));
  EXPECT_EQ(media_states_carry({R"({"video":{"mute":true},"audio":{"mute":true}})",
                                R"({"video":{"mute":false},"audio":{"mute":false}})"}),
            (std::vector<bool>{true, true}));
  EXPECT_EQ(pc_id(address()), pc);
  drop();
}

}  // namespace
}  // namespace orvo_client::testing
