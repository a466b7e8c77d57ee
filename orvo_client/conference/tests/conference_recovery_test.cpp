// Recovering a lost signalling connection: the attempts, their pauses and
// windows, the hand-over to the actors, and what the caller hears.
#include <time.h>

#include <sstream>

#include "orvo_client/conference/tests/conference_fixture.h"

namespace orvo_client::testing {
namespace {

constexpr const char* kSuccess = "INFO orvo_client::conference::inner::orvo_event recover success";
constexpr const char* kConferenceStopped = "INFO orvo_client::conference::inner Conference stoped";

class RecoveryTest : public ConferenceTest {
 protected:
  // Joined, with the mixed audio's first pull run to its end.
  std::optional<Conference::Joined> join_ann(runner::Timings t = conference_timings()) {
    auto ann = join_as("ann", listener_, t);
    if (!ann) return ann;
    auto audio = rt_.run([&] {
      return ann->conference.address().request(
          [](ConferenceInner& c) -> asio::awaitable<std::optional<GlobalAudioAddress>> {
            if (!c.global_audio) co_return std::nullopt;
            co_return c.global_audio->address();
          });
    });
    // Its mailbox runs one operation at a time: this one comes after the pull.
    auto subscribed = audio && *audio ? rt_.run([&] {
      return (**audio).request([](GlobalAudioReceiverInner& r) -> asio::awaitable<bool> {
        co_return r.subscriber.pc_info() != nullptr;
      });
    }) : pelora::expected<bool, runner::RunnerError>(false);
    if (!subscribed || !*subscribed) ADD_FAILURE() << "the mixed audio never subscribed";
    return ann;
  }
  // The id of the first connection the model created.
  static std::optional<std::uint32_t> first_pc() {
    std::istringstream lines(webrtc_async::testing::calls());
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("create_peer_connection pc="))
        return static_cast<std::uint32_t>(std::stoul(line.substr(line.find('=') + 1)));
    return std::nullopt;
  }
  bool wait_upgrades(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (server_->upgrades().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    return server_->upgrades().size() >= n;
  }
  // The session id of the user's screen publication as the conference has
  // it; empty without one.
  std::string screen_of(const Conference& conference, std::string user_id) {
    auto got = rt_.run([&] {
      return conference.address().request([user_id](ConferenceInner& c) -> asio::awaitable<std::string> {
        auto participant = c.members.participant({user_id});
        co_return participant && (*participant)->screen ? (*participant)->screen->session_id.value
                                                         : std::string();
      });
    });
    return got ? *got : std::string();
  }
  // Shows the user's screen publication `session_id` as the host's peer
  // screen, the way the open command leaves it.
  bool show_peer_screen(const Conference& conference, std::string user_id, std::string session_id) {
    void* render = new_renderer();
    auto shown = rt_.run([&] {
      return conference.address().request(
          [user_id, session_id, render](ConferenceInner& c) -> asio::awaitable<bool> {
            auto executor = co_await asio::this_coro::executor;
            AvReceiverParts parts{c.pc_context, c.client, c.candidate_sender.clone(), c.listener,
                                  av_event_sink(c.self), {user_id}, {session_id}, 1, 1,
                                  VideoLayer::RECOMMEND, AvMediaType::Screen, object(render),
                                  std::nullopt, c.pause_watch.subscribe()};
            c.peer_screen.emplace(executor, std::move(parts));
            co_return c.peer_screen->pull().has_value();
          });
    });
    return shown && *shown;
  }
  // Waits until the peer-screen receiver's pull has run to its end.
  bool wait_screen_connected(const Conference& conference) {
    auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      auto address = rt_.run([&] {
        return conference.address().request(
            [](ConferenceInner& c) -> asio::awaitable<std::optional<AvReceiverAddress>> {
              if (!c.peer_screen) co_return std::nullopt;
              co_return c.peer_screen->address();
            });
      });
      if (!address || !*address) return false;
      auto connected = rt_.run([&] {
        return (*address)->request([](AvReceiverInner& r) -> asio::awaitable<bool> {
          co_return r.state_reporter.receive_state() == AvReceiveState::Connected;
        });
      });
      if (connected && *connected) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  // The publisher id the peer-screen receiver subscribes to.
  std::optional<std::string> shown_publisher(const Conference& conference) {
    auto got = rt_.run([&] {
      return conference.address().request([](ConferenceInner& c) -> asio::awaitable<std::optional<std::string>> {
        if (!c.peer_screen) co_return std::nullopt;
        co_return c.peer_screen->publisher_id().value;
      });
    });
    return got ? *got : std::nullopt;
  }

  // What a SUBSCRIBE to `session_id` holds.
  static std::string publishers_of(const std::string& session_id) {
    return R"("publishers":[{"sessionId":")" + session_id + R"("}])";
  }
  // The listener calls but the statistics ticks.
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (const auto& c : listener_->calls())
      if (!c.name.ends_with("_stats")) out.push_back(c.line());
    return out;
  }
  // Waits until `line` has been logged `n` times.
  bool wait_log_count(const std::string& line, std::size_t n) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (count_logs(line) < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    return count_logs(line) >= n;
  }
  static double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

  std::shared_ptr<RecordingListener> listener_ = listener_for();
};

// The caller hears of the recovery before it is logged as done; the mixed
// audio keeps a session the server kept and subscribes again otherwise;
// candidates go out on the new connection.
TEST_F(RecoveryTest, RecoveredConnectionReachesCallerAndActors) {
  struct Case {
    bool kept;
    std::size_t subscribes_after;
  };
  for (const Case c : {Case{true, 0}, Case{false, 1}}) {
    SCOPED_TRACE(c.kept ? "session kept" : "session not listed");
    if (!c.kept) {
      server_ = std::make_unique<pelora::tests::SignalServer>(ca_.issue({}));
      listener_ = listener_for();
      mova_test_clear_call_log();
      server_->set_recovered_sessions({});
    }
    server_->add_client({"pete", "PARTICIPANT"});
    server_->add_client({"bob"});
    server_->add_talker({"ann", "mic-a"});
    server_->add_talker({"bob", "mic-b"});
    auto ann = join_ann();
    ASSERT_TRUE(ann);
    const auto pc = first_pc();
    ASSERT_TRUE(pc);

    const auto successes = count_logs(kSuccess);
    listener_->hold(1);
    server_->reset();
    ASSERT_TRUE(wait_calls(*listener_, "on_recovered", 1));
    EXPECT_EQ(count_logs(kSuccess), successes) << "logged before the caller heard of it";
    listener_->release(1);
    ASSERT_TRUE(wait_log_count(kSuccess, successes + 1));
    EXPECT_EQ(lines_of(*listener_, "on_recovered"), (std::vector<std::string>{"on_recovered [bob] [bob]"}));

    auto first = kinds_of(1);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0], "RECOVER");
    EXPECT_EQ(first[1], "SEND_CUSTOM_EVENT");
    if (c.subscribes_after > 0) {
      EXPECT_TRUE(wait_kind(1, "SUBSCRIBE_ANSWER"));
    }
    EXPECT_EQ(count_kind(1, "SUBSCRIBE"), c.subscribes_after);

    if (c.kept) {
      mova_test_emit_candidate(*pc, "candidate:1 1 udp 1 10.9.8.7 9 typ host", "0", 0, "uf");
      EXPECT_TRUE(wait_frame_with(1, "10.9.8.7"));
    }
    EXPECT_EQ(lines_of(*listener_, "on_terminate").size(), 0u);
    EXPECT_EQ(count_kind(0, "LEAVE"), 0u);

    rt_.run([&] { return ann->conference.leave(); });
    EXPECT_EQ(count_kind(1, "LEAVE"), 1u);
    ann.reset();
    ASSERT_TRUE(wait_tasks_ended());
  }
}

// Refused upgrades are retried one pause apart; the success is reported once.
TEST_F(RecoveryTest, RefusedUpgradesAreRetriedUntilOneIsAccepted) {
  auto t = conference_timings();
  t.recovery_pause = 150ms;
  auto ann = join_ann(t);
  ASSERT_TRUE(ann);
  constexpr std::size_t k = 3;
  server_->refuse_upgrade(503, "busy", k);
  const auto lost_at = std::chrono::steady_clock::now();
  server_->reset();
  ASSERT_TRUE(wait_calls(*listener_, "on_recovered", 1));
  EXPECT_GE(std::chrono::steady_clock::now() - lost_at, k * t.recovery_pause);
  EXPECT_EQ(server_->upgrades().size(), 1 + k + 1);
  ASSERT_TRUE(wait_log(kSuccess));
  EXPECT_EQ(lines_of(*listener_, "on_recovered").size(), 1u);
  EXPECT_EQ(lines_of(*listener_, "on_terminate").size(), 0u);
}

// A window that runs out reports nothing and the next one begins at once:
// the attempts go on until the server takes one.
TEST_F(RecoveryTest, WindowsFollowOneAnotherUntilSuccess) {
  auto t = conference_timings();
  t.recovery_window = 400ms;
  t.recovery_pause = 50ms;
  auto ann = join_ann(t);
  ASSERT_TRUE(ann);
  server_->refuse_upgrade(503, "busy");
  const auto calls_before = reports();
  const auto lost_at = std::chrono::steady_clock::now();
  server_->reset();
  // More attempts than one window holds, and more than a window's time.
  ASSERT_TRUE(wait_upgrades(1 + 2 * (t.recovery_window / t.recovery_pause)));
  ASSERT_GT(std::chrono::steady_clock::now() - lost_at, 2 * t.recovery_window);
  EXPECT_EQ(reports(), calls_before) << "a window's end was reported";
  server_->refuse_upgrade(0, "", 0);
  ASSERT_TRUE(wait_calls(*listener_, "on_recovered", 1));
  ASSERT_TRUE(wait_log(kSuccess));
  EXPECT_EQ(lines_of(*listener_, "on_terminate").size(), 0u);
}

// An attempt that fails for any reason but a lost connection ends the
// conference: one on_terminate, nothing after it, and no LEAVE anywhere.
TEST_F(RecoveryTest, RefusedOrUnansweredRecoverEndsTheConference) {
  struct Case {
    Reply reply;
    std::string error;
  };
  const std::vector<Case> cases{
      {{Answer::Error, 4003}, "ServerError"},
      {{Answer::Silence}, "RequestTimeout"},
  };
  auto t = conference_timings();
  t.reply_timeout = 500ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    server_ = std::make_unique<pelora::tests::SignalServer>(ca_.issue({}));
    listener_ = listener_for();
    auto ann = join_ann(t);
    ASSERT_TRUE(ann);
    server_->set_reply("RECOVER", c.reply);
    server_->reset();
    ASSERT_TRUE(wait_calls(*listener_, "on_terminate", 1));
    ASSERT_TRUE(wait_log(kConferenceStopped));
    const auto calls = listener_->calls();
    EXPECT_EQ(calls.back().name, "on_terminate");
    EXPECT_EQ(count(calls, "on_terminate"), 1u);
    EXPECT_EQ(count(calls, "on_recovered"), 0u);
    EXPECT_NE(find_log("orvo_event recover failed: "), -1);
    rt_.run([&] { return ann->conference.leave(); });  // the task is gone: returns all the same
    for (std::size_t i = 0; i < server_->connections(); ++i) EXPECT_EQ(count_kind(i, "LEAVE"), 0u);
    ann.reset();
    ASSERT_TRUE(wait_tasks_ended());
    EXPECT_EQ(listener_->calls().size(), calls.size());
  }
}

// The pause between attempts serves posted operations and sleeps otherwise;
// a leave in it ends the conference without on_terminate.
TEST_F(RecoveryTest, PauseServesOperationsAndEndsWithALeave) {
  auto t = conference_timings();
  t.recovery_pause = 600ms;
  t.recovery_window = 20s;
  auto ann = join_ann(t);
  ASSERT_TRUE(ann);
  server_->refuse_upgrade(503, "busy");
  server_->reset();
  ASSERT_TRUE(wait_upgrades(2));  // the first attempt was refused: now in its pause
  const double cpu_before = cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();

  auto ran = rt_.run([&] {
    return ann->conference.address().request(
        [](ConferenceInner& c) -> asio::awaitable<bool> { co_return c.recovering; });
  });
  ASSERT_TRUE(ran) << "the pause did not serve the operation";
  EXPECT_TRUE(*ran);
  ASSERT_TRUE(wait_upgrades(3));  // the pause's deadline
  const double cpu = cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  EXPECT_LT(cpu, wall / 2) << "the pause spins";

  rt_.run([&] { return ann->conference.leave(); });
  ASSERT_TRUE(wait_log(kConferenceStopped));
  EXPECT_EQ(server_->upgrades().size(), 3u) << "an attempt after the leave";
  EXPECT_EQ(lines_of(*listener_, "on_terminate").size(), 0u);
  EXPECT_EQ(lines_of(*listener_, "on_recovered").size(), 0u);
}

// The open peer screen after an outage in which its publisher did nothing,
// stopped sharing, or shared again under a new session id.
TEST_F(RecoveryTest, PeerScreenFollowsItsPublication) {
  enum class Change { None, Stopped, Reshared };
  for (const Change change : {Change::None, Change::Stopped, Change::Reshared}) {
    SCOPED_TRACE(static_cast<int>(change));
    server_ = std::make_unique<pelora::tests::SignalServer>(ca_.issue({}));
    listener_ = listener_for();
    void* desktop = mova_test_new_desktop_source();
    auto carol = join_as("carol", listener_for());
    ASSERT_TRUE(carol);
    auto shared = rt_.run([&] {
      return carol->conference.open_my_screen(webrtc::RtcObject::adopt(desktop), std::nullopt);
    });
    ASSERT_TRUE(shared) << shared.error().display();
    ASSERT_TRUE(wait_kind(0, "PUBLISH_OFFER"));

    auto ann = join_ann();
    ASSERT_TRUE(ann);
    const std::string first = screen_of(ann->conference, "carol");
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(show_peer_screen(ann->conference, "carol", first));
    ASSERT_TRUE(wait_frame_with(1, publishers_of(first)));
    ASSERT_TRUE(wait_screen_connected(ann->conference));

    server_->refuse_upgrade(503, "busy");
    server_->reset();  // ann's, the newest
    ASSERT_TRUE(wait_upgrades(3));
    if (change != Change::None) {
      ASSERT_TRUE(rt_.run([&] { return carol->conference.close_my_screen(); }));
      ASSERT_TRUE(wait_kind(0, "UNPUBLISH"));
    }
    if (change == Change::Reshared) {
      auto again = rt_.run([&] {
        return carol->conference.open_my_screen(webrtc::RtcObject::adopt(desktop), std::nullopt);
      });
      ASSERT_TRUE(again) << again.error().display();
      ASSERT_TRUE(wait_kind(0, "PUBLISH_OFFER", 2));
    }
    server_->refuse_upgrade(0, "", 0);
    ASSERT_TRUE(wait_calls(*listener_, "on_recovered", 1));
    const std::size_t now_on = server_->connections() - 1;

    const std::string second = screen_of(ann->conference, "carol");
    const auto shown = shown_publisher(ann->conference);
    switch (change) {
      case Change::None:
        EXPECT_EQ(shown, first);
        EXPECT_EQ(count_kind(now_on, "SUBSCRIBE"), 0u) << ::testing::PrintToString(server_->frames_of(now_on));
        break;
      case Change::Stopped:
        EXPECT_EQ(second, "");
        EXPECT_EQ(shown, std::nullopt);
        EXPECT_EQ(count_kind(now_on, "SUBSCRIBE"), 0u);
        break;
      case Change::Reshared:
        ASSERT_NE(second, "");
        EXPECT_NE(second, first);
        EXPECT_EQ(shown, second);
        EXPECT_TRUE(wait_frame_with(now_on, publishers_of(second)));
        break;
    }
    EXPECT_EQ(lines_of(*listener_, "on_terminate").size(), 0u);
    ann.reset();
    carol.reset();
    ASSERT_TRUE(wait_tasks_ended());
    release_ref_count(desktop);
  }
}

}  // namespace
}  // namespace orvo_client::testing
