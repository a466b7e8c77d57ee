// The receivers' stop rule outside their own pull: a refused operation ends
// the receiver, a lost signalling connection leaves it to the recovery; what
// ICE states other than failed do; the layer climb.
#include "orvo_client/subscriber/global_audio_receiver.h"
#include "orvo_client/subscriber/tests/receiver_fixture.h"

namespace orvo_client::testing {
namespace {

const std::string kIceFailed =
    "DEBUG " + kAvInner + " on_ice_connection_change: IceConnectionFailed";

// How a case's operation fails: it is refused (by the server; for the local
// ICE restart of a live connection, by the library), or the signalling
// connection is gone before it.
enum class Failure { Refused, LostConnection };

class ReceiverFailureTest : public ReceiverTest {
 protected:
  // Drops the signalling connection of the joined client.
  void lose() { lose_connection(lost_++); }
  // A new client for the next case, after a lost connection.
  void rejoin() {
    candidates_.reset();
    joined_.emplace(join(t_));
    candidates_.emplace(rt_.executor(), joined_->client, "cand-1");
    seen_ = server_->frames().size();
  }
  // Waits until the connection's call log holds `n` calls of `name`.
  static bool wait_calls(std::uint64_t pc, const std::string& name, std::size_t n) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (count_calls(pc, name) < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    return count_calls(pc, name) >= n;
  }
  bool wait_stopped(std::size_t n) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (count_logs(kAvStopped) < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    return count_logs(kAvStopped) == n;
  }
  // Waits for the next SUBSCRIBE_ANSWER of the test: the new receiver's.
  bool subscribed() { return server_->wait_request("SUBSCRIBE_ANSWER", answers_++).has_value(); }
  std::size_t terminations() const { return count_reports("on_terminate"); }
  std::optional<std::uint64_t> audio_pc(const GlobalAudioReceiver& r) {
    auto got = rt_.run([&] {
      return r.address().request(
          [](GlobalAudioReceiverInner& s) -> asio::awaitable<std::optional<std::uint64_t>> { co_return s.pc_id(); });
    });
    EXPECT_TRUE(got) << "the mixed-audio receiver's task is gone";
    return got ? *got : std::nullopt;
  }

  std::size_t lost_ = 0;
  std::size_t answers_ = 0;
};

// What fails, and through which way in: the recovery's new subscription, a
// renegotiation the connection asks for, or the pull after an ICE failure.
enum class Path { Recovery, Renegotiation, IceFailure };

TEST_F(ReceiverFailureTest, PeerReceiverEndsOnARefusalAndWaitsOutALostConnection) {
  struct Case {
    const char* name;
    Path path;
    Failure failure;
    bool stops;
  } cases[] = {
      {"recovery refused", Path::Recovery, Failure::Refused, true},
      {"recovery over a lost connection", Path::Recovery, Failure::LostConnection, false},
      {"renegotiation refused", Path::Renegotiation, Failure::Refused, true},
      {"renegotiation over a lost connection", Path::Renegotiation, Failure::LostConnection, false},
      {"pull after ICE failure refused", Path::IceFailure, Failure::Refused, true},
      {"pull after ICE failure over a lost connection", Path::IceFailure, Failure::LostConnection, false},
  };
  std::size_t stopped = 0, recoveries = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<AvReceiver> screen;
    screen.emplace(rt_.executor(), parts(AvMediaType::Screen, "carol", "scr-1", new_renderer()));
    const auto id = screen->id();
    ASSERT_TRUE(screen->pull());
    ASSERT_TRUE(subscribed());
    ASSERT_TRUE(last_state_is(id, 4));
    const auto pc = static_cast<std::uint32_t>(pc_of(*screen).value());
    const auto failing_subscribes = requests_of("SUBSCRIBE");

    if (c.failure == Failure::LostConnection) lose();
    switch (c.path) {
      case Path::Recovery:
        if (c.failure == Failure::Refused) server_->set_reply("SUBSCRIBE", {Answer::Error, 4000}, 1);
        screen->orvo_recovered(joined_->client.clone(), kept({}));
        break;
      case Path::Renegotiation:
        mova_test_script_pc(pc, "negotiation_needed", 1, 1);
        if (c.failure == Failure::Refused) server_->set_reply("RESTART_ICE", {Answer::Error, 4000}, 1);
        mova_test_emit_negotiation_needed(pc, 1);
        ASSERT_TRUE(wait_calls(pc, "negotiation_needed", 1));
        break;
      case Path::IceFailure: {
        if (c.failure == Failure::Refused) {
          mova_test_script_pc(pc, "restart_ice", 1, 1);
        } else {
          // A renegotiation lost with the connection leaves the next
          // restart to the server.
          mova_test_script_pc(pc, "negotiation_needed", 1, 1);
          mova_test_emit_negotiation_needed(pc, 1);
          ASSERT_TRUE(wait_calls(pc, "negotiation_needed", 1));
        }
        const auto failed_before = count_logs(kIceFailed);
        mova_test_drive_ice(pc, 4);
        // Once its handler runs, what the test asks next is served after it.
        auto until = std::chrono::steady_clock::now() + 5s;
        while (count_logs(kIceFailed) == failed_before && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(2ms);
        ASSERT_GT(count_logs(kIceFailed), failed_before);
        break;
      }
    }
    const auto recovery_errors = [&] {
      std::size_t n = 0;
      for (const auto& l : logs())
        n += l.starts_with("ERROR orvo_client::subscriber::av_receiver::inner AvReceiver on_orvo_recovered error: ");
      return n;
    };
    if (c.stops) {
      ++stopped;
      EXPECT_TRUE(wait_stopped(stopped));
      EXPECT_TRUE(last_state_is(id, 1));
      // The stop is logged before the task lets its mailbox go: a request
      // that comes back unserved shows the mailbox gone.
      EXPECT_FALSE(rt_.run([&] {
        return screen->address().request(
            [](AvReceiverInner&) -> asio::awaitable<void> { co_return; });
      }));
      EXPECT_FALSE(screen->pull()) << "the mailbox is closed";
      if (c.path == Path::IceFailure) {
        auto seen = states(id, 0);
        EXPECT_EQ(std::vector<int>(seen.end() - std::min<long>(2, std::ssize(seen)), seen.end()),
                  (std::vector<int>{3, 1}))
            << "Disconnected before the pull";
      }
      if (c.path == Path::Recovery) {
        EXPECT_EQ(requests_of("SUBSCRIBE"), failing_subscribes + 1);
      }
    } else {
      // Served after the failed operation: the receiver runs on, without a
      // connection it could use, for the recovery to carry on.
      (void)pc_of(*screen);
      EXPECT_EQ(count_logs(kAvStopped), stopped);
      if (c.path == Path::IceFailure) {
        EXPECT_TRUE(last_state_is(id, 3));
      }
      EXPECT_TRUE(screen->pull());
    }
    if (c.path == Path::Recovery) {
      EXPECT_EQ(recovery_errors(), ++recoveries);
    }
    screen->close();
    screen.reset();
    if (!c.stops) {
      ++stopped;
      EXPECT_TRUE(wait_stopped(stopped));
      rejoin();
    }
  }
}

TEST_F(ReceiverFailureTest, MixedAudioTerminatesOnceOnAServerErrorAndNeverOnALostConnection) {
  struct Case {
    const char* name;
    Path path;
    Failure failure;
    std::size_t terminations;
  } cases[] = {
      {"renegotiation refused", Path::Renegotiation, Failure::Refused, 1},
      {"renegotiation over a lost connection", Path::Renegotiation, Failure::LostConnection, 0},
      {"recovery refused", Path::Recovery, Failure::Refused, 1},
      {"recovery over a lost connection", Path::Recovery, Failure::LostConnection, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    listener_ = std::make_shared<RecordingListener>();
    std::optional<GlobalAudioReceiver> audio;
    {
      auto made = GlobalAudioReceiver::create(
          rt_.executor(), {*ctx_, joined_->client, candidates_->clone(), ListenerWrap(listener_), 1.0f,
                           pause_.second});
      ASSERT_TRUE(made);
      audio.emplace(std::move(*made));
    }
    ASSERT_TRUE(subscribed());
    const auto pc = static_cast<std::uint32_t>(audio_pc(*audio).value());
    const std::string stopped =
        "INFO orvo_client::subscriber::global_audio_receiver::inner GlobalAudioReceiver(" +
        std::to_string(audio->id()) + ") stopped";

    if (c.failure == Failure::LostConnection) lose();
    if (c.path == Path::Renegotiation) {
      mova_test_script_pc(pc, "negotiation_needed", 1, 1);
      if (c.failure == Failure::Refused) server_->set_reply("RESTART_ICE", {Answer::Error, 4000}, 1);
      mova_test_emit_negotiation_needed(pc, 1);
      ASSERT_TRUE(wait_calls(pc, "negotiation_needed", 1));
    } else {
      if (c.failure == Failure::Refused) server_->set_reply("SUBSCRIBE", {Answer::Error, 4000}, 1);
      audio->orvo_recovered(joined_->client.clone(), kept({}));
    }
    if (c.terminations) {
      EXPECT_TRUE(wait_log(stopped));
      EXPECT_TRUE(wait_reports("on_terminate", 1));
    } else {
      (void)audio_pc(*audio);  // served after the failed operation
      EXPECT_EQ(count_logs(stopped), 0u);
    }
    EXPECT_EQ(terminations(), c.terminations);
    audio.reset();
    EXPECT_TRUE(wait_log(stopped));
    EXPECT_EQ(terminations(), c.terminations) << "none at the end";
    if (c.failure == Failure::LostConnection) rejoin();
  }
}

TEST_F(ReceiverFailureTest, IceDisconnectedAndClosedReportDisconnectedAndPullNothing) {
  for (std::uint32_t state : {5u, 6u}) {
    SCOPED_TRACE(state);
    AvReceiver screen(rt_.executor(), parts(AvMediaType::Screen, "carol", "scr-1", new_renderer()));
    const auto id = screen.id();
    ASSERT_TRUE(screen.pull());
    ASSERT_TRUE(subscribed());
    ASSERT_TRUE(last_state_is(id, 4));
    const auto pc = static_cast<std::uint32_t>(pc_of(screen).value());
    const auto pulls = requests_of("SUBSCRIBE") + requests_of("RESTART_ICE");
    mova_test_drive_ice(pc, state);
    EXPECT_TRUE(last_state_is(id, 3));
    mova_test_drive_ice(pc, 2);
    EXPECT_TRUE(last_state_is(id, 4)) << "connected again";
    EXPECT_EQ(states(id, 0), (std::vector<int>{2, 4, 3, 4}));
    EXPECT_EQ(requests_of("SUBSCRIBE") + requests_of("RESTART_ICE"), pulls) << "nothing pulled";
    EXPECT_EQ(count_calls(pc, "restart_ice"), 0u);
    EXPECT_EQ(pc_of(screen), pc);
  }
}

TEST_F(ReceiverFailureTest, CameraClimbsFromTheRealLayerTowardsTheWantedOne) {
  struct Case {
    std::uint32_t real;
    const char* asked;  // the CHANGE_STREAM's profile; none when already there
  } cases[] = {{1, "high"}, {2, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.real);
    listener_ = std::make_shared<RecordingListener>();
    AvReceiver camera(rt_.executor(),
                      parts(AvMediaType::Normal, "bob", "cam-7", new_renderer(), 3, VideoLayer::HD));
    ASSERT_TRUE(camera.pull());
    ASSERT_TRUE(subscribed());
    const auto sid = session_of(camera);
    ASSERT_TRUE(camera.on_spatial_layer_updated(c.real));
    // Ticks past the climb's wait, without loss.
    const auto ticks = static_cast<std::size_t>(t_.layer_climb_after / t_.stats_interval) + 3;
    EXPECT_TRUE(wait_reports("on_peer_camera_stats", ticks));
    // This receiver's layer changes (an earlier case's may still arrive).
    std::vector<std::string> changes;
    for (const auto& f : server_->frames())
      if (json_member(f, "event") == "CHANGE_STREAM" && json_member(f, "sessionId") == sid) changes.push_back(f);
    if (c.asked) {
      ASSERT_FALSE(changes.empty());
      EXPECT_NE(changes[0].find(std::string("\"profile\":\"") + c.asked + "\""), std::string::npos) << changes[0];
    } else {
      EXPECT_TRUE(changes.empty());
    }
  }
}

}  // namespace
}  // namespace orvo_client::testing
