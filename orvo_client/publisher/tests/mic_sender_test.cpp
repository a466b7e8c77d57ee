// The microphone sender end to end: the real signalling client against the
// local wss server and the media-library model's connections, driven through
// the sender's handle; what reaches the server, the library and the listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "orvo_client/publisher/mic_sender.h"
#include "orvo_client/publisher/tests/sender_fixture.h"

namespace orvo_client::testing {
namespace {

using pelora::tests::Answer;
using pelora::tests::Reply;

const std::string kMicInner = "orvo_client::publisher::mic_sender::inner";
const std::string kMicReports = "on_my_microphone_update";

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
    EXPECT_TRUE(wait_log("DEBUG " + kMicInner + " on_ice_connection_change: IceConnectionConnected"));
    mova_test_drive_ice(static_cast<std::uint32_t>(pc.value_or(0)), 3);
    wait_reports(kMicReports, {"1", "3"});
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
  wait_reports(kMicReports, {"1"});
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
  wait_reports(kMicReports, {"1", "3", "4"});
  EXPECT_EQ(media_states_carry({R"({"audio":{"mute":true}})"}), std::vector<bool>{true});
  EXPECT_EQ(pc_id(address()), pc);

  ASSERT_TRUE(open());
  settle(address());
  wait_reports(kMicReports, {"1", "3", "4", "3"});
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
  wait_reports(kMicReports, {"1", "3", "4", "3", "0"});
  EXPECT_EQ(count_logs("INFO " + kMicInner + " mic sender stopped"), 1u);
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
    EXPECT_TRUE(wait_log_starting("ERROR " + kMicInner + " MicSender publish error: OrvoError("));
    settle(address());
    EXPECT_EQ(enabled(address()), !c.closes);
    wait_reports(kMicReports, c.closes ? std::vector<std::string>{"1", "0"} : std::vector<std::string>{"1"});
    EXPECT_EQ(pc_id(address()), std::nullopt);
    drop();
    next_case();
  }
}

TEST_F(MicSenderTest, AHangUpOfItsSessionRepublishesOnlyWhenRetryableAndWanted) {
  struct Case {
    const char* what;
    bool own_session;
    bool retryable;
    bool close_first;  // the microphone closed before the hang-up
    std::vector<std::string> kinds_after;
    std::vector<std::string> reports_after;
  };
  const std::vector<Case> cases = {
      {"retryable", true, true, false, {"UNPUBLISH", "PUBLISH", "PUBLISH_OFFER"}, {"1"}},
      {"not retryable", true, false, false, {"UNPUBLISH"}, {"0"}},
      {"another sender's session", false, true, false, {}, {}},
      // The publication is gone: Closed, though the wish stays as it was.
      {"retryable but not wanted", true, true, true, {"UNPUBLISH"}, {"0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    auto pc = open_connected();
    std::vector<std::string> reported{"1", "3"};
    if (c.close_first) {
      ASSERT_TRUE(mic_->close_my_microphone());
      reported.push_back("4");
      wait_reports(kMicReports, reported);
    }
    auto sid = session_id(address());
    const auto before = kinds().size();
    mic_->on_hang_up(hangup(c.own_session ? sid : "other-" + sid, c.retryable));
    settle(address());
    auto sent = kinds_since(before);
    std::erase(sent, "ICE_CANDIDATE");
    std::erase(sent, "MEDIA_STATE");
    EXPECT_EQ(sent, c.kinds_after);
    reported.insert(reported.end(), c.reports_after.begin(), c.reports_after.end());
    wait_reports(kMicReports, reported);
    EXPECT_EQ(pc_id(address()) == pc, !c.own_session);
    drop();
    next_case();
  }
}

TEST_F(MicSenderTest, RecoveryKeepsAKeptSessionAndPublishesALostOneAnew) {
  struct Case {
    const char* what;
    bool kept;
    bool unpublish_network_error;
    std::vector<std::string> kinds_after;
    std::string log;  // how an Error record of the sender begins, "" for none
    std::vector<std::string> reported;
    bool publish_refused = false;
  };
  const std::vector<Case> cases = {
      {"kept", true, false, {}, "", {"1", "3"}},
      // The new connection's ICE reports again.
      {"not kept", false, false, {"UNPUBLISH", "PUBLISH", "PUBLISH_OFFER"}, "", {"1", "3", "1"}},
      // No connection: the track counts as closed until the next recovery.
      {"UNPUBLISH through a lost connection", false, true, {"UNPUBLISH"},
       "ERROR " + kMicInner +
           " self.publisher.on_orvo_recovered(orvo_client, &recovered_session_ids).await failed(Network error)",
       {"1", "3", "4"}},
      // Refused for good: the publication is closed rather than left stale.
      {"PUBLISH refused", false, false, {"UNPUBLISH", "PUBLISH"},
       "ERROR " + kMicInner + " self.publisher.on_orvo_recovered(orvo_client, &recovered_session_ids).await failed(",
       {"1", "3", "0"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    auto pc = open_connected();
    auto sid = session_id(address());
    const auto before = kinds().size();
    if (c.unpublish_network_error) server_->set_reply("UNPUBLISH", {Answer::Disconnected}, 1);
    if (c.publish_refused) server_->set_reply("PUBLISH", {Answer::Error}, 1);
    mic_->on_orvo_recovered(joined_->client.clone(), kept(c.kept ? std::vector<std::string>{sid}
                                                                : std::vector<std::string>{}));
    settle(address());
    auto sent = kinds_since(before);
    std::erase(sent, "ICE_CANDIDATE");
    EXPECT_EQ(sent, c.kinds_after);
    EXPECT_EQ(pc_id(address()) == pc, c.kept);
    if (!c.log.empty()) {
      EXPECT_TRUE(wait_log_starting(c.log));
    }
    EXPECT_EQ(enabled(address()), !c.publish_refused);
    wait_reports(kMicReports, c.reported);
    drop();
    next_case();
  }
}

TEST_F(MicSenderTest, FailedIceRestartsOnTheSameConnectionAndOldEventsAreIgnored) {
  start();
  auto pc = open_connected();
  const auto before = kinds().size();
  mova_test_drive_ice(static_cast<std::uint32_t>(pc), 4);
  EXPECT_TRUE(wait_log("DEBUG " + kMicInner + " on_ice_connection_change: IceConnectionFailed"));
  settle(address());
  // The restarted connection may already be checking again.
  ASSERT_TRUE(listener_->wait_for_count(3));
  auto first = reports(kMicReports);
  first.resize(3);
  EXPECT_EQ(first, (std::vector<std::string>{"1", "3", "2"}));
  // The local restart on the same connection asks for a negotiation, which
  // the connection confirms and which goes through the server.
  EXPECT_EQ(count_calls(pc, "restart_ice"), 1u);
  EXPECT_EQ(wait_frames_of("RESTART_ICE", 1).size(), 1u);
  settle(address());
  EXPECT_EQ(kinds_since(before), std::vector<std::string>{"RESTART_ICE"});
  EXPECT_EQ(pc_id(address()), pc);
  // An event of a connection that is not the current one changes nothing.
  on_sender(address(), [stale = pc + 100](SenderInner& s) {
    return dispatch::ice_connection_change(s, stale, webrtc::IceConnectionState::IceConnectionFailed);
  });
  EXPECT_EQ(count_logs("WARN orvo_client::webrtc_listener Ignoring ice connection change event(failed) "
                       "for unknown pc_id: " + std::to_string(pc + 100)),
            1u);
  EXPECT_EQ(count_calls(pc, "restart_ice"), 1u);
  EXPECT_EQ(std::ranges::count(reports(kMicReports), "2"), 1);
  drop();
}

TEST_F(MicSenderTest, ATrackThatWillNotCloseEndsThePublication) {
  for (bool source_ended : {false, true}) {
    SCOPED_TRACE(source_ended ? "source ended" : "close");
    start();
    auto pc = open_connected();
    mova_test_script_pc(static_cast<std::uint32_t>(pc), "close_microphone", kFailed, 1);
    if (source_ended) {
      mova_test_emit_media_source_ended(static_cast<std::uint32_t>(pc));
      EXPECT_TRUE(wait_log("INFO " + kMicInner + " on_media_source_ended"));
    } else {
      ASSERT_TRUE(mic_->close_my_microphone());
    }
    EXPECT_TRUE(wait_log_starting("ERROR " + kMicInner + " close_microphone error: WebrtcAsyncError("));
    settle(address());
    EXPECT_EQ(frames("UNPUBLISH").size(), 1u);
    EXPECT_TRUE(frames("MEDIA_STATE").empty()) << "never told muted while it still sends";
    wait_reports(kMicReports, {"1", "3", "0"});
    EXPECT_EQ(pc_id(address()), std::nullopt);
    drop();
    next_case();
  }
}

TEST_F(MicSenderTest, StatisticsComeAtOnceForALateConnectionThenOnePeriodApart) {
  auto t = timings();
  t.stats_interval = 1s;
  start(t);
  // Two periods pass before there is a connection to read.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + 2 * t.stats_interval);
  const auto pc = static_cast<std::uint32_t>(open_connected());
  ASSERT_TRUE(listener_->wait_for([](const RecordingListener::Calls& calls) {
    return std::ranges::count(calls, std::string("on_my_mic_stats"), &ListenerCall::name) >= 2;
  }));
  // A tick is made where the sender asks the library for statistics: the
  // listener's callbacks carry each report's own delay besides. The facts
  // are about time, so bounds stay, each a quarter period or more from what
  // the fault gives and several times what load adds (up to a few hundred
  // ms): a first tick held back to the next period comes a whole period
  // after the connection, and missed ticks made up in a burst come back to
  // back.
  std::int64_t created = 0;
  std::int64_t read[2] = {};
  ASSERT_EQ(mova_test_pc_call_times(pc, "create_peer_connection", &created, 1), 1u);
  ASSERT_GE(mova_test_pc_call_times(pc, "get_stats", read, 2), 2u);
  const std::chrono::nanoseconds first(read[0] - created), gap(read[1] - read[0]);
  EXPECT_LT(first, t.stats_interval * 3 / 4) << "the missed tick comes at once";
  EXPECT_GE(gap, t.stats_interval / 2) << "and only once";
  std::vector<ListenerCall> stats;
  for (const auto& c : listener_->calls())
    if (c.name == "on_my_mic_stats") stats.push_back(c);
  // Five figures: rtt, jitter, byte rate, lost, fraction.
  EXPECT_EQ(std::ranges::count(stats[1].args, ' '), 4);
  EXPECT_EQ(reports(kMicReports), (std::vector<std::string>{"1", "3"})) << "a tick reports no state";
  drop();
}

TEST_F(MicSenderTest, AFailedRenegotiationAfterFailedIceClosesUnlessTheNetworkIsGone) {
  struct Case {
    const char* what;
    Reply restart_reply;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"an error reply", {Answer::Error}, true},
      {"the connection lost", {Answer::Disconnected}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    auto pc = open_connected();
    server_->set_reply("RESTART_ICE", c.restart_reply, 1);
    mova_test_drive_ice(static_cast<std::uint32_t>(pc), 4);
    EXPECT_EQ(wait_frames_of("RESTART_ICE", 1).size(), 1u);
    settle(address());
    EXPECT_EQ(frames("UNPUBLISH").size(), c.closes ? 1u : 0u);
    EXPECT_EQ(pc_id(address()).has_value(), !c.closes);
    if (c.closes) wait_reports(kMicReports, {"1", "3", "2", "0"});
    drop();
    next_case();
  }
}

TEST_F(MicSenderTest, ThePauseFlagClosesTheTrackAndItsEndReopensIt) {
  start();
  auto pc = open_connected();
  pause_.first.send(true);
  wait_reports(kMicReports, {"1", "3", "4"});
  EXPECT_EQ(count_calls(pc, "close_microphone"), 1u);
  // An open while paused is answered and waits for the pause's end.
  ASSERT_TRUE(open());
  EXPECT_EQ(count_calls(pc, "open_microphone"), 1u);
  pause_.first.send(false);
  wait_reports(kMicReports, {"1", "3", "4", "3"});
  EXPECT_EQ(count_calls(pc, "open_microphone"), 2u);
  EXPECT_EQ(media_states_carry({R"({"audio":{"mute":true}})", R"({"audio":{"mute":false}})"}),
            (std::vector<bool>{true, true}));
  drop();
}

}  // namespace
}  // namespace orvo_client::testing
