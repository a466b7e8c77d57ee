// The server's events end to end: a joined conference against the local wss
// server, which pushes each event; the listener calls they give (and the
// ones they must not give), the wire frames they cause, and how ERROR,
// ROOM_CLOSE and KICKED end the conference.
#include <gtest/gtest.h>

#include "orvo_client/conference/tests/conference_fixture.h"

namespace orvo_client::testing {
namespace {

namespace ev = pelora::tests::server_event;
using pelora::tests::Participant;
using pelora::tests::Publication;
using pelora::tests::Talker;

const std::string kTarget = "orvo_client::conference::inner::orvo_event";

const std::string kCarolLabel = R"({"name":"Carol","clientId":"carol","deviceType":"windows"})";
const std::string kThreeLayers = R"({"name":"cam","clientId":"carol","numSubstream":3})";
const std::string kVideoOn = R"({"video":{"mute":false}})";
const std::string kVideoMuted = R"({"video":{"mute":true}})";
const std::string kAudioOn = R"({"audio":{"mute":false}})";
const std::string kAudioMuted = R"({"audio":{"mute":true}})";
const std::string kBothOn = R"({"video":{"mute":false},"audio":{"mute":false}})";

class ConferenceEventsTest : public ConferenceTest {
 protected:
  // The calls server events can give; the senders' and receivers' own
  // reports and statistics run beside them and are left out.
  static bool from_events(const ListenerCall& call) {
    static const std::vector<std::string> names{"on_terminate",
                                                "on_user_joined",
                                                "on_user_left",
                                                "on_peer_normal_state_updated",
                                                "on_peer_audio_state_updated",
                                                "on_peer_screen_state_updated",
                                                "on_talking_state",
                                                "on_my_talking_state"};
    return std::ranges::find(names, call.name) != names.end();
  }
  static std::vector<std::string> event_lines(const RecordingListener& listener) {
    std::vector<std::string> out;
    for (const auto& c : listener.calls())
      if (from_events(c)) out.push_back(c.line());
    return out;
  }
  bool has_log(const std::string& line) { return count_logs(line) > 0; }
};

struct Row {
  std::string what;
  std::vector<std::string> frames;
  std::vector<std::string> want;
};

// One conference through a table of pushes: after each row a TALKING of a
// marker user shows that the row has been handled, so the lines between two
// markers are exactly what that row gave.
TEST_F(ConferenceEventsTest, EveryKindGivesTheTabledListenerCalls) {
  server_->add_client({"bob", "HOST", "JOINED", R"({"name":"Bob","clientId":"bob"})"});
  server_->add_client({"gus", "PARTICIPANT", "JOINED", "{}"});
  server_->add_publisher({"b-scr1", "bob", "screen", "{}", kVideoOn});
  auto listener = listener_for();
  auto ann = join_as("ann", listener);
  ASSERT_TRUE(ann);

  const Publication cam{"c-cam", "carol", "normal", kThreeLayers, kVideoOn};
  const Publication mic{"c-mic", "carol", "audio", "{}", kAudioMuted};
  const Publication scr{"c-scr", "carol", "screen", "{}", kBothOn};
  const Publication dave_cam{"d-cam", "dave", "normal", "{}", kVideoOn};
  const Publication bob_scr2{"b-scr2", "bob", "screen", "{}", kVideoOn};
  const Publication unknown{"x-1", "carol", "normal", "{}", kVideoOn};
  const ev::Rect rect{1, 2, 3, 4};

  const std::vector<Row> rows{
      {"the own user and a PARTICIPANT joining are ignored",
       {ev::client_joined({"ann"}), ev::client_joined({"gus2", "PARTICIPANT"})},
       {}},
      {"a host joins under its label's name",
       {ev::client_joined({"carol", "HOST", "JOINED", kCarolLabel})},
       {"on_user_joined carol Carol"}},
      {"an unreadable label gives an empty name",
       {ev::client_joined({"dave", "HOST", "JOINED", "not a label"})},
       {"on_user_joined dave "}},
      {"publications of the own user and of a non-participant are ignored",
       {ev::publisher_joined({"a-cam", "ann", "normal", "{}", kVideoOn}),
        ev::publisher_joined({"g-cam", "gus", "normal", "{}", kVideoOn}),
        ev::publisher_media_state({"g-cam", "gus"}, kVideoMuted),
        ev::publisher_media_state({"a-cam", "ann"}, kVideoMuted)},
       {}},
      {"a camera reports On with its label's layer count",
       {ev::publisher_joined(cam)},
       {"on_peer_normal_state_updated carol 2 3"}},
      {"a muted microphone is stored unreported and its unmute reported once",
       {ev::publisher_joined(mic), ev::publisher_media_state(mic, kAudioOn),
        ev::publisher_media_state(mic, kAudioOn)},
       {"on_peer_audio_state_updated carol true"}},
      {"a screen reports its state and audio",
       {ev::publisher_joined(scr)},
       {"on_peer_screen_state_updated carol 2 true 1 none"}},
      {"a screen-share parameter gives the rectangle, each time it comes",
       {ev::screen_share("carol", "c-scr", rect), ev::screen_share("carol", "c-scr", rect)},
       {"on_peer_screen_state_updated carol 2 true 1 1,2,3,4",
        "on_peer_screen_state_updated carol 2 true 1 1,2,3,4"}},
      {"a parameter from a participant without a screen or from a stranger",
       {ev::screen_share("dave", "d-scr", rect), ev::screen_share("zoe", "z-scr", rect)},
       {}},
      {"muting the camera reports RemotePaused once",
       {ev::publisher_media_state(cam, kVideoMuted), ev::publisher_media_state(cam, kVideoMuted)},
       {"on_peer_normal_state_updated carol 1 3"}},
      {"the screen's video muted, its audio on",
       {ev::publisher_media_state(scr, R"({"video":{"mute":true},"audio":{"mute":false}})")},
       {"on_peer_screen_state_updated carol 1 true 1 1,2,3,4"}},
      {"a session the record does not hold changes nothing",
       {ev::publisher_media_state(unknown, kVideoMuted), ev::publisher_left(unknown)},
       {}},
      {"each publication leaving reports its end",
       {ev::publisher_left(cam), ev::publisher_left(mic), ev::publisher_left(scr)},
       {"on_peer_normal_state_updated carol 0 3", "on_peer_audio_state_updated carol false",
        "on_peer_screen_state_updated carol 0 false 1 1,2,3,4"}},
      {"the own talking is the own state; a peer's is reported every time",
       {ev::talking({"ann", "a-mic"}), ev::talking({"carol", "c-mic"}),
        ev::stop_talking({"carol", "c-mic"}), ev::stop_talking({"carol", "c-mic"})},
       {"on_my_talking_state true", "on_talking_state carol true", "on_talking_state carol false",
        "on_talking_state carol false"}},
      {"events that are only logged",
       {ev::room_open(), ev::media_receiving("c-cam"), ev::published("a-cam", "normal"),
        ev::simulcast_stat("a-cam"), ev::role_changed("carol"),
        ev::stream_updated("s-1", cam, R"({"simulcast":{"profile":"mid"}})"),
        ev::hangup("carol", "c-gone", "scripted", true),
        ev::publisher_simulcast_subscription("a-none", {"high", "low", "high"})},
       {}},
      {"a known user joining again loses its publications",
       {ev::publisher_joined(dave_cam), ev::client_joined({"dave", "HOST", "JOINED", kCarolLabel}),
        ev::publisher_left(dave_cam)},
       {"on_peer_normal_state_updated dave 2 1", "on_user_joined dave Carol"}},
      {"an old session leaving after a re-publish keeps the live one",
       {ev::publisher_joined(bob_scr2), ev::publisher_left({"b-scr1", "bob", "screen"}),
        ev::publisher_media_state(bob_scr2, kBothOn)},
       {"on_peer_screen_state_updated bob 2 false 1 none",
        "on_peer_screen_state_updated bob 2 true 1 none"}},
      {"only a participant leaving is reported",
       {ev::client_left("zoe", "{}", "left"), ev::client_left("ann", "{}", "left"),
        ev::client_left("gus", "{}", "left"), ev::client_left("carol", "{}", "left")},
       {"on_user_left carol"}},
  };

  std::size_t seen = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const auto& frame : rows[i].frames) server_->push(0, frame);
    const std::string marker = "mark" + std::to_string(i);
    server_->push(0, ev::talking({marker, "m"}));
    ASSERT_TRUE(wait_line(*listener, "on_talking_state " + marker + " true")) << rows[i].what;
    auto lines = event_lines(*listener);
    std::vector<std::string> got(lines.begin() + static_cast<long>(seen), lines.end() - 1);
    EXPECT_EQ(got, rows[i].want) << rows[i].what;
    seen = lines.size();
  }

  for (const auto& text :
       {"RoomOpen", "Published", "SimulcastStat", "RoleChanged", "hangup c-gone"})
    EXPECT_TRUE(has_log("INFO " + kTarget + " " + text)) << text;
  // The wanted layers went to the camera sender, which has no such session.
  EXPECT_TRUE(
      wait_log("INFO orvo_client::publisher::normal_sender::inner set_simulcast_subscription "
               "a-none ltrue mfalse htrue"));
  // No receiver is kept per peer camera, so a layer change has no taker.
  EXPECT_TRUE(has_log("ERROR " + kTarget + " can't find receiver carol"));
  for (const auto& line : logs()) {
    EXPECT_EQ(line.find("hangup session id mismatch"), std::string::npos) << line;
    EXPECT_EQ(line.find("MediaReceiving"), std::string::npos) << line;
  }

  rt_.run([&] { return ann->conference.leave(); });
  ann.reset();
}

// ROOM_CLOSE closes the connection before its report and sends no LEAVE;
// KICKED leaves it open, so the task still says LEAVE; ERROR ends the
// session below us, and whether its LEAVE still gets out is a race of that
// layer's. Each reports the end, once. The report is the conference's last
// word: the events behind it are never handled. (A sender's statistics call
// that began while the report was under way may still land after it: the
// wrapper is disabled once the report has returned.)
TEST_F(ConferenceEventsTest, RoomCloseErrorAndKickedReportTheEndOnceAndLast) {
  struct Case {
    std::string frame;
    std::string terminate;
    std::optional<std::size_t> leaves;  // unchecked when absent
    bool closes;
  };
  const std::vector<Case> cases{
      {ev::room_close(), OrvoClientError(client_error::MeetingIsClosed{}).display(), 0, true},
      {ev::error(4001, "room gone"),
       OrvoClientError(orvo::OrvoError::from_error_reply(4001, "room gone")).display(),
       std::nullopt, false},
      {ev::kicked(), OrvoClientError(client_error::MeetingIsClosed{}).display(), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    server_ = std::make_unique<pelora::tests::SignalServer>(ca_.issue({}));
    server_->add_client({"bob"});
    auto listener = listener_for();
    auto ann = join_as("ann", listener);
    ASSERT_TRUE(ann);
    ASSERT_TRUE(rt_.run([&] { return ann->conference.open_my_microphone(); }));
    // The mixed audio's subscription done: a request of its own cut short by
    // the end would be its own report, beside the conference's.
    ASSERT_TRUE(wait_calls(*listener, "on_global_audio_stats", 1));

    server_->push(0, c.frame);
    server_->push(0, ev::talking({"bob", "b-mic"}));
    server_->push(0, ev::client_left("bob", "{}", "left"));
    ASSERT_TRUE(wait_log("INFO orvo_client::conference::inner Conference stoped"));
    ann.reset();
    ASSERT_TRUE(wait_tasks_ended());

    EXPECT_EQ(count(listener->calls(), "on_terminate"), 1u);
    EXPECT_EQ(event_lines(*listener), std::vector<std::string>{"on_terminate " + c.terminate});
    if (c.leaves) {
      EXPECT_EQ(count_kind(0, "LEAVE"), *c.leaves);
    }
    if (c.closes) {
      EXPECT_TRUE(server_->wait_peer_closed(0));
    }
    logs_.clear();
  }
}

// With a peer screen open: a hang-up of that peer's subscription reaches its
// receiver (which subscribes again) and no other user's does; the peer
// leaving closes the receiver.
TEST_F(ConferenceEventsTest, APeersHangUpAndLeaveReachTheOpenScreen) {
  server_->add_client({"carol"});
  server_->add_publisher({"scr-1", "carol", "screen", "{}", kVideoOn});
  auto listener = listener_for();
  auto ann = join_as("ann", listener);
  ASSERT_TRUE(ann);
  ASSERT_TRUE(server_->wait_request("SUBSCRIBE_ANSWER"));
  void* render = new_renderer();
  ASSERT_TRUE(rt_.run([&] { return ann->conference.open_peer_screen("carol", object(render)); }));
  auto answer = server_->wait_request("SUBSCRIBE_ANSWER", 1);
  ASSERT_TRUE(answer);
  const std::string session = json_member(*answer, "sessionId").value_or("");

  server_->push(0, ev::hangup("dave", session, "scripted", true));
  server_->push(0, ev::hangup("carol", session, "scripted", true));
  ASSERT_TRUE(server_->wait_request("SUBSCRIBE_ANSWER", 2));
  EXPECT_EQ(count_kind(0, "SUBSCRIBE"), 3u);

  server_->push(0, ev::client_left("carol", "{}", "left"));
  EXPECT_TRUE(wait_line(*listener, "on_user_left carol"));
  EXPECT_TRUE(wait_log("INFO orvo_client::subscriber::av_receiver::inner AvReceiver stoped"));
  auto open = rt_.run([&] {
    return ann->conference.address().request(
        [](ConferenceInner& c) -> asio::awaitable<bool> { co_return c.peer_screen.has_value(); });
  });
  ASSERT_TRUE(open);
  EXPECT_FALSE(*open);
  EXPECT_EQ(count_kind(0, "SUBSCRIBE"), 3u);

  rt_.run([&] { return ann->conference.leave(); });
  ann.reset();
}

class OwnScreenTest : public ConferenceEventsTest {
 protected:
  void TearDown() override {
    if (source_) release_ref_count(source_);
    ConferenceEventsTest::TearDown();
  }
  // Joins as ann and shares a stand-in screen; returns its session id.
  std::string join_sharing(const std::shared_ptr<RecordingListener>& listener) {
    ann_ = join_as("ann", listener);
    if (!ann_) return {};
    source_ = mova_test_new_desktop_source();
    auto shared = rt_.run([&] {
      return ann_->conference.open_my_screen(webrtc::RtcObject::adopt(source_), std::nullopt);
    });
    EXPECT_TRUE(shared);
    auto offer = server_->wait_request("PUBLISH_OFFER");
    EXPECT_TRUE(offer);
    return offer ? json_member(*offer, "sessionId").value_or("") : "";
  }
  // The targets of every SEND_CUSTOM_EVENT so far, as JSON text.
  std::vector<std::string> custom_event_targets() const {
    std::vector<std::string> out;
    for (const auto& f : server_->frames_of(0))
      if (json_member(f, "event") == "SEND_CUSTOM_EVENT") {
        auto at = f.find("\"targetUserIds\":");
        out.push_back(at == std::string::npos ? "?" : f.substr(at + 16, f.find(']', at) - at - 15));
      }
    return out;
  }
  void leave() {
    rt_.run([&] { return ann_->conference.leave(); });
    ann_.reset();
  }
  std::optional<Conference::Joined> ann_;
  void* source_ = nullptr;  // the stand-in capture, with the test's reference
};

// A host that joins, and any client that says it reconnected (listed or
// not), learns the shared screen's parameter; a PARTICIPANT-role client
// is not entered and gets nothing.
TEST_F(OwnScreenTest, JoiningHostsAndReconnectedPeersGetTheScreenParameter) {
  auto listener = listener_for();
  ASSERT_FALSE(join_sharing(listener).empty());

  server_->push(0, ev::client_joined({"gus", "PARTICIPANT"}));
  server_->push(0, ev::client_joined({"carol", "HOST", "JOINED", kCarolLabel}));
  ASSERT_TRUE(wait_line(*listener, "on_user_joined carol Carol"));
  // The parameter went out before the host heard of the user.
  EXPECT_EQ(custom_event_targets(), std::vector<std::string>{R"(["carol"])"});

  server_->push(0, ev::custom_event("zoe", R"({"event":"RECONNECTED"})"));
  ASSERT_TRUE(wait_kind(0, "SEND_CUSTOM_EVENT", 2));
  EXPECT_EQ(custom_event_targets(), (std::vector<std::string>{R"(["carol"])", R"(["zoe"])"}));
  leave();
}

// A hang-up of the own user goes to the senders (the screen publishes
// again), one of a peer to the receivers (the mixed audio subscribes again);
// each acts only on its own session.
TEST_F(OwnScreenTest, AHangUpReachesTheOwnSendersOrThePeersReceivers) {
  auto listener = listener_for();
  const std::string screen = join_sharing(listener);
  ASSERT_FALSE(screen.empty());
  auto answer = server_->wait_request("SUBSCRIBE_ANSWER");
  ASSERT_TRUE(answer);
  const std::string audio = json_member(*answer, "sessionId").value_or("");
  ASSERT_EQ(count_kind(0, "SUBSCRIBE"), 1u);

  server_->push(0, ev::hangup("ann", audio, "scripted", true));
  server_->push(0, ev::hangup("ann", screen, "scripted", true));
  ASSERT_TRUE(wait_kind(0, "PUBLISH", 2));
  server_->push(0, ev::hangup("GLOBAL_AUDIO", screen, "scripted", true));
  server_->push(0, ev::hangup("GLOBAL_AUDIO", audio, "scripted", true));
  ASSERT_TRUE(wait_kind(0, "SUBSCRIBE", 2));
  ASSERT_TRUE(server_->wait_request("SUBSCRIBE_ANSWER", 1));
  EXPECT_EQ(count_kind(0, "SUBSCRIBE"), 2u);
  EXPECT_EQ(count_kind(0, "PUBLISH"), 2u);
  EXPECT_EQ(count_logs("INFO " + kTarget + " hangup " + audio), 2u);
  leave();
}

// Two clients in one room, the server relaying between them: ann shares a
// stand-in screen, bob opens it and renders it, ann's talking reaches bob,
// and ann's leave ends the screen at bob before ann leaves his room.
TEST_F(OwnScreenTest, TwoClientsShareAScreenAndOneLeaves) {
  auto ann_calls = listener_for();
  auto bob_calls = listener_for();
  ann_ = join_as("ann", ann_calls);
  ASSERT_TRUE(ann_);
  auto bob = join_as("bob", bob_calls);
  ASSERT_TRUE(bob);
  ASSERT_EQ(bob->users.size(), 1u);
  EXPECT_EQ(bob->users[0].id, "ann");
  EXPECT_TRUE(wait_line(*ann_calls, "on_user_joined bob bob"));

  source_ = mova_test_new_desktop_source();
  ASSERT_TRUE(rt_.run([&] {
    return ann_->conference.open_my_screen(webrtc::RtcObject::adopt(source_), std::nullopt);
  }));
  ASSERT_TRUE(wait_calls(*bob_calls, "on_peer_screen_state_updated", 1));
  void* render = new_renderer();
  ASSERT_TRUE(rt_.run([&] { return bob->conference.open_peer_screen("ann", object(render)); }));
  EXPECT_TRUE(wait_frames(render));

  server_->push(1, ev::talking({"ann", "a-mic"}));
  EXPECT_TRUE(wait_line(*bob_calls, "on_talking_state ann true"));

  leave();
  ASSERT_TRUE(wait_line(*bob_calls, "on_user_left ann"));
  auto lines = event_lines(*bob_calls);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("on_peer_screen_state_updated ann 0 false "))
      << lines[lines.size() - 2];
  EXPECT_TRUE(wait_log("INFO orvo_client::subscriber::av_receiver::inner AvReceiver stoped"));

  rt_.run([&] { return bob->conference.leave(); });
  bob.reset();
}

}  // namespace
}  // namespace orvo_client::testing
