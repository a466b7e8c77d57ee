// The host's peer-screen commands and the receivers' state reports, against
// the local signalling server and the media library's model: a real joined
// conference, its real screen receivers, the calls at a recording listener.
#include "orvo_client/conference/tests/conference_fixture.h"

namespace orvo_client::testing {
namespace {

// Prefix of the command module's log lines; tests add "WARN " and the warning text to match a
// refused or empty command in the log.
const std::string kCommand = "orvo_client::conference::inner::command";
// Counted by settle to know how many AV receivers have ended; the text must match the logged line
// exactly, spelling included.
const std::string kReceiverStopped = "INFO orvo_client::subscriber::av_receiver::inner AvReceiver stoped";
// Publisher mute states. In the reports below, an unmuted audio track shows as "true" and a muted
// one as "false"; kBothMuted also mutes video.
constexpr const char* kVideoAudio = R"({"video":{"mute":false},"audio":{"mute":false}})";
constexpr const char* kVideoOnly = R"({"video":{"mute":false},"audio":{"mute":true}})";
constexpr const char* kBothMuted = R"({"video":{"mute":true},"audio":{"mute":true}})";

// Builds a publisher label, e.g. label("carol", 3) gives
// {"name":"carol","clientId":"carol","numSubstream":3}; that 3 is the layer count that shows up in
// carol's state reports.
std::string label(const std::string& name, int layers) {
  return R"({"name":")" + name + R"(","clientId":")" + name + R"(","numSubstream":)" +
         std::to_string(layers) + "}";
}

// Collapses success to "ok" so that one string comparison checks both the outcome and the error
// text.
std::string display(const ClientResult<void>& r) { return r ? "ok" : r.error().display(); }

class PeerScreenTest : public ConferenceTest {
 protected:
  // Joins as ann; the mixed-audio subscription is the first SUBSCRIBE.
  void join_ann() {
    // The listener is shared with the fixture, so every report of the conference lands in
    // listener_.
    ann_ = join_as("ann", listener_);
    ASSERT_TRUE(ann_);
    // Waiting for the mixed audio's answer on connection 0 lets later counts of SUBSCRIBE frames
    // see only the screen pulls.
    ASSERT_TRUE(wait_kind(0, "SUBSCRIBE_ANSWER"));
  }
  void TearDown() override {
    // Leaves before the base teardown so the conference task and its receivers can end while the
    // fixture still runs.
    if (ann_) rt_.run([&] { return ann_->conference.leave(); });
    ann_.reset();
    ConferenceTest::TearDown();
  }

  // Runs `f` (ConferenceInner& -> awaitable) on the conference task.
  template <class F>
  auto on_inner(F f) {
    // request queues f on the conference task and resumes with its co_return value; a failure here
    // means the task has ended.
    auto result = rt_.run([&] { return ann_->conference.address().request(std::move(f)); });
    EXPECT_TRUE(result) << "the conference task is gone";
    // For a void awaitable there is no value to return, so only the failed-request check remains.
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }

  ClientResult<void> open(const std::string& user, void* render) {
    return rt_.run([&] { return ann_->conference.open_peer_screen(user, object(render)); });
  }
  ClientResult<void> hide() {
    // No user is named, as the flat interface calls it; the engine closes whatever screen is open.
    return rt_.run([&] { return ann_->conference.close_peer_screen(std::nullopt); });
  }
  ClientResult<void> control(PauseAction action) {
    return rt_.run([&] { return ann_->conference.control_peer_screen(action); });
  }

  // The user and receiver id of the open peer screen, "" when none.
  std::string open_screen() {
    // Returns "user receiver-id", so equal strings across a reopen show the same receiver object
    // kept running.
    return on_inner([](ConferenceInner& c) -> asio::awaitable<std::string> {
      co_return c.peer_screen ? c.peer_screen->user_id().value + " " +
                                    std::to_string(c.peer_screen->id())
                              : std::string();
    });
  }
  int screen_receive_state(const std::string& user) {
    return on_inner([user](ConferenceInner& c) -> asio::awaitable<int> {
      auto p = c.members.participant({user});
      // -1 when the user is not a member or has no screen publication; otherwise the publication's
      // last stored receive state.
      co_return p && (*p)->screen ? (*p)->screen->receive_state : -1;
    });
  }
  // The peer-screen reports so far, once `n` have come.
  std::vector<std::string> screen_reports(std::size_t n) {
    // Returns every report so far, which can be more than n if others arrived meanwhile.
    wait_calls(*listener_, "on_peer_screen_state_updated", n);
    return lines_of(*listener_, "on_peer_screen_state_updated");
  }
  // The SUBSCRIBE frames' "publishers" members; the mixed audio names none.
  std::vector<std::string> screen_subscribes() {
    std::vector<std::string> out;
    // Only connection 0 is read; each match is cut from "publishers" to the first ']' after it.
    for (const auto& f : server_->frames_of(0))
      if (json_member(f, "event") == "SUBSCRIBE")
        if (auto at = f.find("\"publishers\""); at != std::string::npos)
          out.push_back(f.substr(at, f.find(']', at) + 1 - at));
    return out;
  }
  // Waits until every receiver started so far has ended and its last report
  // has been handled by the conference.
  void settle(std::size_t receivers) {
    // Polls for up to five seconds; the check after the loop fails the test if fewer receivers
    // stopped.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (count_logs(kReceiverStopped) < receivers && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    EXPECT_EQ(count_logs(kReceiverStopped), receivers);
    // An empty request on the conference task: it runs behind whatever reports the stopped
    // receivers already queued, so returning means they were handled.
    on_inner([](ConferenceInner&) -> asio::awaitable<void> { co_return; });
  }

  std::shared_ptr<RecordingListener> listener_ = listener_for();
  std::optional<Conference::Joined> ann_;
};

// Reports read "user state audio layers rect"; the state is the stored receive state plus one,
// e.g. connecting 2 is reported as 3, receiving 4 as 5, paused 5 as 6.
TEST_F(PeerScreenTest, OpenPauseResumeReopenAndHide) {
  server_->add_client({"carol"});
  server_->add_publisher({"scr-1", "carol", "screen", label("carol", 3), kVideoAudio});
  join_ann();

  void* first = new_renderer();
  ASSERT_EQ(display(open("carol", first)), "ok");
  EXPECT_TRUE(wait_frames(first));
  const std::string connecting = "on_peer_screen_state_updated carol 3 true 3 none";
  const std::string receiving = "on_peer_screen_state_updated carol 5 true 3 none";
  const std::string paused = "on_peer_screen_state_updated carol 6 true 3 none";
  EXPECT_EQ(screen_reports(2), (std::vector<std::string>{connecting, receiving}));
  EXPECT_EQ(screen_subscribes(), (std::vector<std::string>{R"("publishers":[{"sessionId":"scr-1"}])"}));

  // Pause and resume each go out as their own frame and each produce one report.
  ASSERT_EQ(display(control(PauseAction::Pause)), "ok");
  EXPECT_TRUE(wait_kind(0, "PAUSE_STREAM"));
  ASSERT_EQ(display(control(PauseAction::Resume)), "ok");
  EXPECT_TRUE(wait_kind(0, "RESUME_STREAM"));
  EXPECT_EQ(screen_reports(4), (std::vector<std::string>{connecting, receiving, paused, receiving}));

  // The same user again: the new renderer joins the open receiver.
  const auto receiver = open_screen();
  void* second = new_renderer();
  // Reopening the same user attaches the new renderer without a second SUBSCRIBE.
  ASSERT_EQ(display(open("carol", second)), "ok");
  EXPECT_TRUE(wait_frames(second));
  EXPECT_EQ(open_screen(), receiver);
  EXPECT_EQ(screen_subscribes().size(), 1u);

  // Hiding unsubscribes; the record says Closed, so the receiver's own
  // final Closed changes no device state and reports nothing.
  ASSERT_EQ(display(hide()), "ok");
  // The single receiver ends after the UNSUBSCRIBE; the publication is left at receive state 1,
  // and the report count stays at four.
  EXPECT_TRUE(wait_kind(0, "UNSUBSCRIBE"));
  settle(1);
  EXPECT_EQ(open_screen(), "");
  EXPECT_EQ(screen_receive_state("carol"), 1);
  EXPECT_EQ(screen_reports(4).size(), 4u);

  // Nothing open any more.
  EXPECT_EQ(display(hide()), "ok");
  // A second hide still returns "ok"; the only trace is this warning.
  EXPECT_TRUE(wait_log("WARN " + kCommand + " The peer screen is not open"));
  // Both controls are refused locally, so the PAUSE_STREAM count stays at the one sent earlier.
  for (auto action : {PauseAction::Pause, PauseAction::Resume})
    EXPECT_EQ(display(control(action)), "Unpermitted Please open the peer screen first");
  EXPECT_EQ(count_kind(0, "PAUSE_STREAM"), 1u);
  EXPECT_EQ(count_kind(0, "UNSUBSCRIBE"), 1u);
}

TEST_F(PeerScreenTest, OpeningAnotherUserClosesTheOpenScreenFirst) {
  server_->add_client({"carol"});
  server_->add_client({"dave"});
  // bob publishes only a camera, used below to show that a user without a screen is refused.
  server_->add_client({"bob"});  // no screen
  server_->add_publisher({"scr-1", "carol", "screen", label("carol", 1), kVideoOnly});
  server_->add_publisher({"scr-2", "dave", "screen", label("dave", 2), kVideoOnly});
  server_->add_publisher({"cam-b", "bob", "normal", label("bob", 1), kVideoOnly});
  join_ann();

  ASSERT_EQ(display(open("carol", new_renderer())), "ok");
  // "false" because carol's audio is muted; the 1 is her label's layer count.
  ASSERT_TRUE(wait_line(*listener_, "on_peer_screen_state_updated carol 5 false 1 none"));

  // Another user with a screen: carol's receiver goes before dave's comes.
  void* dave = new_renderer();
  ASSERT_EQ(display(open("dave", dave)), "ok");
  EXPECT_TRUE(wait_frames(dave));
  EXPECT_TRUE(wait_line(*listener_, "on_peer_screen_state_updated dave 5 false 2 none"));
  // settle(1) waits for carol's receiver, which the open of dave stopped.
  settle(1);
  EXPECT_EQ(screen_subscribes(), (std::vector<std::string>{R"("publishers":[{"sessionId":"scr-1"}])",
                                                           R"("publishers":[{"sessionId":"scr-2"}])"}));
  EXPECT_EQ(count_kind(0, "UNSUBSCRIBE"), 1u);
  EXPECT_EQ(screen_receive_state("carol"), 1);
  EXPECT_TRUE(open_screen().starts_with("dave "));

  // A user without a screen, then one not in the room: refused, and the
  // open screen is closed all the same.
  EXPECT_EQ(display(open("bob", new_renderer())), "Unpermitted Peer screen isn't open");
  // Refused, yet dave's screen was already closed by the same command.
  EXPECT_EQ(open_screen(), "");
  EXPECT_EQ(screen_receive_state("dave"), 1);
  EXPECT_TRUE(wait_kind(0, "UNSUBSCRIBE", 2));
  // zed is not in the room; with nothing open, nothing more is unsubscribed, only the warning is
  // logged.
  EXPECT_EQ(display(open("zed", new_renderer())), "Unpermitted Peer screen isn't open");
  // Two receivers have now ended: carol's and dave's.
  settle(2);
  // Once before carol's screen, once before zed's refusal.
  EXPECT_EQ(count_logs("WARN " + kCommand + " The peer screen is not open"), 2u);
  // Neither refused open sent a SUBSCRIBE.
  EXPECT_EQ(screen_subscribes().size(), 2u);
  EXPECT_EQ(display(control(PauseAction::Pause)), "Unpermitted Please open the peer screen first");
}

// The flat interface never names a user in close or control; the engine
// still checks one that is given.
TEST_F(PeerScreenTest, CloseAndControlNamingAnotherUserLeaveTheScreenOpen) {
  server_->add_client({"carol"});
  server_->add_publisher({"scr-1", "carol", "screen", label("carol", 1), kVideoOnly});
  join_ann();
  ASSERT_EQ(display(open("carol", new_renderer())), "ok");
  ASSERT_TRUE(wait_line(*listener_, "on_peer_screen_state_updated carol 5 false 1 none"));
  // Taken before the calls so the end of the test can show the same receiver survived.
  const auto receiver = open_screen();

  struct Outcome {
    std::string close, control, receiver_answer;
  };
  // The receiver's answer of a refused control is never sent.
  auto other = on_inner([](ConferenceInner& c) -> asio::awaitable<Outcome> {
    const std::optional<std::string> user = "bob";
    // oneshot yields a sender and a receiver; the receiver is moved out before the sender is
    // handed to the call.
    auto closed = runner::oneshot<ClientResult<void>>();
    auto closed_rx = std::move(closed.second);
    co_await c.close_peer_screen(user, std::move(closed.first));
    auto answer = runner::oneshot<ClientResult<void>>();
    auto answer_rx = std::move(answer.second);
    auto paused = runner::oneshot<ClientResult<void>>();
    auto paused_rx = std::move(paused.second);
    // The first sender carries the command's answer, the second the receiver's answer to the
    // pause.
    co_await c.control_peer_screen(user, PauseAction::Pause, std::move(answer.first),
                                   std::move(paused.first));
    Outcome out;
    // An empty wait result means the sender was dropped unanswered, shown as "dropped".
    auto closed_result = co_await closed_rx.wait();
    out.close = closed_result ? display(*closed_result) : "dropped";
    auto answer_result = co_await answer_rx.wait();
    out.control = answer_result ? display(*answer_result) : "dropped";
    auto paused_result = co_await paused_rx.wait();
    out.receiver_answer = paused_result ? display(*paused_result) : "dropped";
    co_return out;
  });
  // Closing for another user still answers "ok" while only logging the mismatch.
  EXPECT_EQ(other.close, "ok");
  EXPECT_EQ(other.control, "Cannot find user bob");
  EXPECT_EQ(other.receiver_answer, "dropped");
  // The close logs this mismatch once; the refused control answers with its own error instead.
  EXPECT_EQ(count_logs("WARN " + kCommand + " receiver userId(carol) != bob"), 1u);
  EXPECT_EQ(open_screen(), receiver);
  EXPECT_EQ(count_kind(0, "UNSUBSCRIBE"), 0u);
  EXPECT_EQ(count_kind(0, "PAUSE_STREAM"), 0u);
}

// One receive-state report against the conference's state, set up by hand:
// which receiver is tracked for the user, the publication's last receive
// state and rectangle.
struct ReportCase {
  const char* name;
  orvo::data::PublisherType kind;
  const char* user;
  bool tracked;  // a receiver is tracked for the user (the peer screen or a camera)
  bool stale;    // the event comes from another receiver
  // Written into the publication's receive state before the event arrives.
  std::uint8_t before;
  // The receive state the event carries, in the same numbering as before.
  std::uint8_t state;
  // The reported state is state plus one, e.g. state 2 is reported as 3.
  const char* report;  // the listener's line, "" for none
  int stored;          // the publication's receive state after, -1 without one
  bool tracked_after;
  // When set, the screen publication gets the rectangle 10,20,640,480, which the report then ends
  // with.
  bool rect = false;
};

// The tracked receivers are idle actors that report nowhere; the table's
// events are the only ones the conference sees.
struct Probe {
  std::string report;
  int stored = -1;
  bool tracked = false;
};

// dave's screen has video muted, so receiving reports nothing yet is still stored; states above 5
// and the audio kind are refused with warnings.
TEST_F(PeerScreenTest, StateReportTable) {
  using orvo::data::PublisherType;
  server_->add_client({"carol"});
  server_->add_client({"dave"});
  server_->add_publisher({"scr-c", "carol", "screen", R"({"name":"c","clientId":"c","numSubstream":0})",
                          kVideoAudio});
  server_->add_publisher({"cam-c", "carol", "normal", label("carol", 3), kVideoOnly});
  server_->add_publisher({"scr-d", "dave", "screen", label("dave", 2), kBothMuted});
  join_ann();

  const ReportCase cases[] = {
      {"screen connecting", PublisherType::Screen, "carol", true, false, 0, 2,
       "on_peer_screen_state_updated carol 3 true 1 none", 2, true},
      {"screen receiving with a rectangle", PublisherType::Screen, "carol", true, false, 2, 4,
       "on_peer_screen_state_updated carol 5 true 1 10,20,640,480", 4, true, true},
      {"screen paused", PublisherType::Screen, "carol", true, false, 4, 5,
       "on_peer_screen_state_updated carol 6 true 1 none", 5, true},
      {"screen receiving again", PublisherType::Screen, "carol", true, false, 5, 4,
       "on_peer_screen_state_updated carol 5 true 1 none", 4, true},
      {"screen closed forgets the receiver", PublisherType::Screen, "carol", true, false, 4, 1,
       "on_peer_screen_state_updated carol 2 true 1 none", 1, false},
      {"screen new to closed changes no device state", PublisherType::Screen, "carol", true, false, 0,
       1, "", 1, false},
      {"stale screen receiver", PublisherType::Screen, "carol", true, true, 2, 4, "", 2, true},
      {"stale screen receiver's closed", PublisherType::Screen, "carol", true, true, 4, 1, "", 4, true},
      {"no screen open", PublisherType::Screen, "carol", false, false, 0, 2, "", 0, false},
      {"no screen open, closed", PublisherType::Screen, "carol", false, false, 4, 1,
       "on_peer_screen_state_updated carol 2 true 1 none", 1, false},
      {"screen video muted", PublisherType::Screen, "dave", true, false, 0, 4, "", 4, true},
      {"screen user left", PublisherType::Screen, "zed", true, false, 0, 4, "", -1, true},
      {"screen state above 5", PublisherType::Screen, "carol", true, false, 4, 7, "", 4, true},
      {"camera receiving", PublisherType::Normal, "carol", true, false, 2, 4,
       "on_peer_normal_state_updated carol 5 3", 4, true},
      {"camera disconnected", PublisherType::Normal, "carol", true, false, 4, 3,
       "on_peer_normal_state_updated carol 4 3", 3, true},
      {"camera closed forgets the receiver", PublisherType::Normal, "carol", true, false, 4, 1,
       "on_peer_normal_state_updated carol 2 3", 1, false},
      {"stale camera receiver", PublisherType::Normal, "carol", true, true, 2, 4, "", 2, true},
      {"no camera receiver", PublisherType::Normal, "carol", false, false, 2, 4, "", 2, false},
      {"no camera receiver, closed", PublisherType::Normal, "carol", false, false, 4, 1,
       "on_peer_normal_state_updated carol 2 3", 1, false},
      {"camera of a user without one", PublisherType::Normal, "dave", true, false, 0, 2, "", -1, true},
      {"camera state above 5", PublisherType::Normal, "carol", true, false, 4, 6, "", 4, true},
      {"audio", PublisherType::Audio, "carol", false, false, 4, 1, "", 4, false},
  };
  for (const auto& c : cases) {
    // Only calls made after this point belong to the current case.
    const auto before = listener_->calls().size();
    void* render = new_renderer();
    auto probe = on_inner([&c, render](ConferenceInner& inner) -> asio::awaitable<Probe> {
      const bool camera = c.kind == PublisherType::Normal;
      const orvo::data::UserId user{c.user};
      auto participant = inner.members.participant(user);
      std::uint8_t* stored = nullptr;
      // stored points at the receive state of the publication matching the event's kind, or stays
      // null when the user or publication is absent.
      if (participant && camera && (*participant)->camera) stored = &(*participant)->camera->receive_state;
      if (participant && !camera && (*participant)->screen) {
        stored = &(*participant)->screen->receive_state;
        (*participant)->screen->rect.reset();
        if (c.rect) (*participant)->screen->rect = orvo::data::Rectangle{10, 20, 640, 480};
      }
      // Seeds the case's starting state.
      if (stored) *stored = c.before;

      // Starts each case with nothing tracked, whatever the last one left.
      inner.peer_screen.reset();
      inner.peer_cameras.clear();
      // Stays 0 when nothing is tracked, so the event then matches no receiver.
      std::uint64_t id = 0;
      // No co_await inside these braced temporaries (g++ 12).
      auto executor = co_await asio::this_coro::executor;
      if (c.tracked) {
        // Never pulled, and its default sink forwards nothing, so only the table's event reaches
        // the conference.
        AvReceiver receiver(executor,
                            {inner.pc_context, inner.client.clone(), inner.candidate_sender.clone(),
                             inner.listener, AvEventSink(), user, {"any"}, 1, 1,
                             VideoLayer::RECOMMEND, camera ? AvMediaType::Normal : AvMediaType::Screen,
                             object(render), std::nullopt,
                             inner.pause_watch.subscribe()});
        // Read before the receiver is moved into the conference's maps.
        id = receiver.id();
        if (camera) inner.peer_cameras.emplace(user, std::move(receiver));
        else inner.peer_screen = std::move(receiver);
      }
      // A stale event carries an id 1000 past the tracked receiver's, so it matches none and must
      // change nothing.
      AvSubscriberEvent event{user, c.stale ? id + 1000 : id, c.kind, c.state};
      co_await inner.on_av_subscriber_event(std::move(event));

      Probe p;
      // Read before the tracked receivers are dropped again, so the next case starts clean.
      p.stored = stored ? *stored : -1;
      p.tracked = camera ? inner.peer_cameras.contains(user) : inner.peer_screen.has_value();
      inner.peer_screen.reset();
      inner.peer_cameras.clear();
      co_return p;
    });
    const auto calls = listener_->calls();
    std::string report;
    for (std::size_t i = before; i < calls.size(); ++i)
      if (calls[i].name.ends_with("_state_updated")) report += (report.empty() ? "" : " | ") + calls[i].line();
    EXPECT_EQ(report, c.report) << c.name;
    EXPECT_EQ(probe.stored, c.stored) << c.name;
    EXPECT_EQ(probe.tracked, c.tracked_after) << c.name;
  }
  // Only the audio case takes this path, hence exactly one warning.
  EXPECT_EQ(count_logs("WARN orvo_client::subscriber Unknown media type: Audio"), 1u);
  const auto& all = logs();
  // Two cases carry states above 5, the screen's 7 and the camera's 6, each logging one warning.
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) {
                            return l.starts_with("WARN orvo_client::conference::inner Unknown receive state");
                          }),
            2);
}

}  // namespace
}  // namespace orvo_client::testing
