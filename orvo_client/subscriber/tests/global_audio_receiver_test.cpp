// The mixed-audio receiver end to end: subscription, volume, statistics,
// hang-ups, failed pulls and recoveries against the local server and the
// media library's model.
#include "orvo_client/subscriber/global_audio_receiver.h"
#include "orvo_client/subscriber/tests/receiver_fixture.h"

namespace orvo_client::testing {
namespace {

// Log target of the receiver's inner actor; stopped() and the ICE test build their expected log
// lines from it.
const std::string kAudioInner = "orvo_client::subscriber::global_audio_receiver::inner";

class GlobalAudioTest : public ReceiverTest {
 protected:
  // Builds a receiver with volume 1.0, which is why each connection's model log must show
  // "set_volume pc=N 1".
  GlobalAudioReceiver create() {
    auto made = GlobalAudioReceiver::create(
        rt_.executor(), {*ctx_, joined_->client, candidates_->clone(), ListenerWrap(listener_), 1.0f,
                         pause_.second});
    EXPECT_TRUE(made);
    return std::move(*made);
  }
  // Asks the receiver's inner actor for its connection id on the runtime; gives nullopt both when
  // there is no connection yet and when the request could not be served.
  std::optional<std::uint64_t> pc_of(const GlobalAudioReceiver& r) {
    auto got = rt_.run([&] {
      return r.address().request([](GlobalAudioReceiverInner& s) -> asio::awaitable<std::optional<std::uint64_t>> {
        co_return s.pc_id();
      });
    });
    return got ? *got : std::nullopt;
  }
  // The current subscription's session id, read on the inner actor, or an empty string when there
  // is no subscription or the request failed.
  std::string session_of(const GlobalAudioReceiver& r) {
    auto got = rt_.run([&] {
      return r.address().request([](GlobalAudioReceiverInner& s) -> asio::awaitable<std::string> {
        const auto& sub = s.subscriber.subscriber().subscription();
        co_return sub ? sub->session_id.value : std::string();
      });
    });
    return got ? *got : std::string();
  }
  // One connection's own call log from the model, read into a 64 KiB buffer; the reported length
  // is clamped below the buffer size, so a longer log is cut off instead of being padded with
  // zeros by resize.
  static std::string pc_log(std::uint64_t pc) {
    std::string log(1 << 16, '\0');
    log.resize(std::min(mova_test_pc_call_log(static_cast<std::uint32_t>(pc), log.data(), log.size()),
                        log.size() - 1));
    return log;
  }
  // The exact INFO line the receiver logs when it stops, keyed by its id.
  std::string stopped(const GlobalAudioReceiver& r) {
    return "INFO " + kAudioInner + " GlobalAudioReceiver(" + std::to_string(r.id()) + ") stopped";
  }
  std::vector<std::string> terminations() const {
    std::vector<std::string> out;
    for (const auto& c : listener_->calls())
      if (c.name == "on_terminate") out.push_back(c.args);
    return out;
  }
};

TEST_F(GlobalAudioTest, SubscribesSetsTheVolumeReportsAndEndsOnAFinalHangUp) {
  auto audio = create();
  // The receiver subscribes on its own, with no start call; these are the first two non-candidate
  // frames.
  auto sub = wire(2);
  ASSERT_EQ(names(sub), (std::vector<std::string>{"SUBSCRIBE", "SUBSCRIBE_ANSWER"}));
  EXPECT_NE(server_->wait_request("SUBSCRIBE", 0)->find(R"("subscriberType":"audio")"), std::string::npos);
  const auto pc = pc_of(audio).value();
  EXPECT_EQ(count_calls(pc, "set_volume"), 1u);
  EXPECT_NE(pc_log(pc).find("set_volume pc=" + std::to_string(pc) + " 1\n"), std::string::npos);
  EXPECT_EQ(calls(4)[0], "create_peer_connection pc=" + std::to_string(pc) + " 0 0 0 0 '' 'cand-1'");
  // Waits for two stats reports; each must carry five space-separated figures, so exactly four
  // spaces.
  ASSERT_TRUE(wait_reports("on_global_audio_stats", 2));
  for (const auto& c : listener_->calls())
    if (c.name == "on_global_audio_stats") {
      EXPECT_EQ(std::count(c.args.begin(), c.args.end(), ' '), 4) << "five figures: " << c.args;
    }

  // Retryable: a new subscription, whose connection gets the volume too.
  const auto sid = session_of(audio);
  // A hang-up naming another session is ignored; only the matching retryable one renews, as the
  // three frames below show: the old session unsubscribed, then a new SUBSCRIBE and its answer.
  audio.on_hang_up({{"GLOBAL_AUDIO"}, {"another"}, "", false});
  audio.on_hang_up({{"GLOBAL_AUDIO"}, {sid}, "", true});
  auto again = wire(3);
  ASSERT_EQ(names(again), (std::vector<std::string>{"UNSUBSCRIBE", "SUBSCRIBE", "SUBSCRIBE_ANSWER"}));
  const auto pc2 = pc_of(audio).value();
  EXPECT_NE(pc2, pc);
  EXPECT_EQ(count_calls(pc2, "set_volume"), 1u);

  // Not retryable: one unsubscription, one on_terminate, one stopped record.
  const auto sid2 = session_of(audio);
  // A final hang-up for the current session stops the receiver with one UNSUBSCRIBE of that
  // session and one on_terminate carrying the Unknown client error.
  audio.on_hang_up({{"GLOBAL_AUDIO"}, {sid2}, "", false});
  EXPECT_TRUE(wait_log(stopped(audio)));
  EXPECT_EQ(wire(1), (std::vector<std::string>{"UNSUBSCRIBE " + sid2}));
  EXPECT_EQ(terminations(), (std::vector<std::string>{OrvoClientError(client_error::Unknown{}).display()}));
  // Once the receiver has stopped its channel is closed, so a further hang-up only logs the failed
  // post; it is not stopped twice, and the two UNSUBSCRIBE frames are the retry's and the stop's.
  audio.on_hang_up({{"GLOBAL_AUDIO"}, {sid2}, "", true});
  EXPECT_TRUE(wait_log(
      "ERROR orvo_client::subscriber::global_audio_receiver post!(self.addr, async move |inner| { "
      "inner.on_hang_up(hangup).await }) failed(receiver channel has been closed)"));
  EXPECT_EQ(count_logs(stopped(audio)), 1u);
  EXPECT_EQ(count_frames("UNSUBSCRIBE"), 2u);
}

TEST_F(GlobalAudioTest, AServerErrorEndsTheReceiverALostConnectionWaitsForTheRecovery) {
  // The first SUBSCRIBE gets a 4000 error; the receiver stops by itself and terminates once.
  server_->set_reply("SUBSCRIBE", {Answer::Error, 4000}, 1);
  auto failed = create();
  EXPECT_TRUE(wait_log(stopped(failed)));
  EXPECT_EQ(terminations().size(), 1u);

  // With the server connection lost, a new receiver neither connects nor terminates; it waits for
  // the recovery.
  lose_connection(0);
  auto waiting = create();
  EXPECT_EQ(pc_of(waiting), std::nullopt);
  EXPECT_EQ(terminations().size(), 1u) << "a lost connection is left to the recovery";
  auto recovered = rt_.run([&] { return joined_->client.recover(); });
  ASSERT_TRUE(recovered) << recovered.error().display();
  // A recovery that kept no sessions makes the waiting receiver subscribe afresh; the new
  // connection gets the volume once and the receiver does not stop.
  waiting.orvo_recovered(joined_->client.clone(), kept({}));
  auto pc = pc_of(waiting);
  ASSERT_TRUE(pc);
  EXPECT_EQ(count_calls(*pc, "set_volume"), 1u);
  EXPECT_EQ(count_logs(stopped(waiting)), 0u);
}

TEST_F(GlobalAudioTest, RecoveryKeepsOrRenewsTheSessionAndSetsTheVolumeAgain) {
  auto audio = create();
  ASSERT_EQ(wire(2).size(), 2u);
  const auto sid = session_of(audio);
  const auto pc = pc_of(audio).value();

  // A recovery that kept this session leaves the connection in place, sets the volume on it a
  // second time and sends nothing.
  audio.orvo_recovered(joined_->client.clone(), kept({sid}));
  EXPECT_EQ(pc_of(audio), pc);
  EXPECT_EQ(count_calls(pc, "set_volume"), 2u);
  EXPECT_TRUE(wire().empty()) << "a kept session is not subscribed again";

  // When only an unknown session was kept, the receiver drops its own session and subscribes again
  // on a new connection.
  audio.orvo_recovered(joined_->client.clone(), kept({"someone else's"}));
  auto renewed = wire(3);
  EXPECT_EQ(names(renewed), (std::vector<std::string>{"UNSUBSCRIBE", "SUBSCRIBE", "SUBSCRIBE_ANSWER"}));
  const auto pc2 = pc_of(audio).value();
  EXPECT_NE(pc2, pc);
  EXPECT_EQ(count_calls(pc2, "set_volume"), 1u);
}

TEST_F(GlobalAudioTest, IceFailureRestartsTheSameConnectionOtherStatesOnlyLog) {
  auto audio = create();
  ASSERT_EQ(wire(2).size(), 2u);
  const auto sid = session_of(audio);
  const auto pc = pc_of(audio).value();
  // States 5 and 6 are only logged, one of them as IceConnectionClosed, and nothing reaches the
  // server.
  for (std::uint32_t state : {5u, 6u}) mova_test_drive_ice(static_cast<std::uint32_t>(pc), state);
  EXPECT_TRUE(wait_log("DEBUG " + kAudioInner + " on_ice_connection_change: IceConnectionClosed"));
  EXPECT_TRUE(wire().empty());
  // State 4 restarts ICE on the same connection under the same session: one RESTART_ICE and its
  // SUBSCRIBE_ANSWER.
  mova_test_drive_ice(static_cast<std::uint32_t>(pc), 4);
  EXPECT_EQ(wire(2), (std::vector<std::string>{"RESTART_ICE " + sid, "SUBSCRIBE_ANSWER " + sid}));
  EXPECT_EQ(pc_of(audio), pc);
  EXPECT_EQ(count_calls(pc, "restart_ice"), 1u);
  // The media source ending is logged and does not terminate the receiver.
  mova_test_emit_media_source_ended(static_cast<std::uint32_t>(pc));
  EXPECT_TRUE(wait_log("INFO " + kAudioInner + " on_media_source_ended"));
  EXPECT_TRUE(terminations().empty());
}

}  // namespace
}  // namespace orvo_client::testing
