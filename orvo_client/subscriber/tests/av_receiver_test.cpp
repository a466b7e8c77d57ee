// The peer-video receiver end to end: the real client against the local
// server, the media library's model for connections and renderers, the
// receive-state reports arriving at a recording conference.
#include "orvo_client/subscriber/tests/receiver_fixture.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace orvo_client::testing {
namespace {

TEST(WantedLayer, PreferenceLoweredByTheMissingLayers) {
  struct Case {
    VideoLayer layer;
    std::uint32_t recommend_input, max_layer, index;
  } cases[] = {
      {VideoLayer::RECOMMEND, 1, 3, 1}, {VideoLayer::RECOMMEND, 3, 3, 1},
      {VideoLayer::RECOMMEND, 4, 3, 0}, {VideoLayer::QVGA, 1, 3, 0},
      {VideoLayer::VGA, 1, 3, 1},       {VideoLayer::HD, 1, 3, 2},
      {VideoLayer::HD, 1, 2, 1},        {VideoLayer::VGA, 1, 2, 0},
      {VideoLayer::HD, 1, 1, 0},        {VideoLayer::RECOMMEND, 1, 2, 0},
      // The count comes from the server: more than 3 must not wrap around.
      {VideoLayer::HD, 1, 7, 2},        {VideoLayer::HD, 1, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wanted_layer_index(c.layer, c.recommend_input, c.max_layer), c.index)
        << name(c.layer) << " " << c.recommend_input << " " << c.max_layer;
}

class AvReceiverTest : public ReceiverTest {};

// On the receiver's task, so that the event is queued behind the hang-up:
// the old connection, still there, reports ICE failed; then the hang-up.
asio::awaitable<void> hang_up_after_ice_failure(AvReceiverInner& s, std::uint32_t old_pc,
                                                orvo::data::Hangup hangup) {
  mova_test_emit_ice_state(old_pc, 4);
  mova_test_flush_events();
  co_await s.on_hang_up(std::move(hangup));
}

TEST_F(AvReceiverTest, PeerScreenFromSubscribeThroughHangUpsAndIceFailure) {
  void* render = new_renderer();
  std::optional<AvReceiver> screen;
  screen.emplace(rt_.executor(), parts(AvMediaType::Screen, "carol", "scr-1", render));
  const auto id = screen->id();
  ASSERT_TRUE(screen->pull());
  auto sub = wire(2);
  ASSERT_EQ(names(sub), (std::vector<std::string>{"SUBSCRIBE", "SUBSCRIBE_ANSWER"}));
  EXPECT_NE(server_->wait_request("SUBSCRIBE", 0)->find(R"("publishers":[{"sessionId":"scr-1"}])"),
            std::string::npos);
  const auto pc = pc_of(*screen).value();
  const auto pc_text = "pc=" + std::to_string(pc);
  auto made = calls(4);
  ASSERT_GE(made.size(), 4u);
  EXPECT_EQ(made[0], "create_peer_connection " + pc_text + " 0 0 0 1 'carol' 'cand-1'");
  EXPECT_EQ(std::count(made.begin(), made.end(), "negotiation_needed " + pc_text), 0);
  EXPECT_NE(mova_test_ref_count(render), 0);
  EXPECT_TRUE(wait_frames(render)) << "the renderer is attached to the connection";

  // ICE checking then connected: the pull's Connecting, then Connected.
  EXPECT_EQ(states(id, 2), (std::vector<int>{2, 4}));
  EXPECT_TRUE(wait_reports("on_peer_screen_stats", 2));
  for (const auto& c : listener_->calls())
    if (c.name == "on_peer_screen_stats") {
      EXPECT_TRUE(c.args.starts_with("carol ")) << c.args;
    }

  // Two pauses and one resume: one PAUSE_STREAM, one RESUME_STREAM.
  const auto sid = session_of(*screen);
  EXPECT_TRUE(rt_.run([&] { return screen->pause(); }));
  EXPECT_TRUE(rt_.run([&] { return screen->pause(); }));
  EXPECT_TRUE(rt_.run([&] { return screen->resume(); }));
  EXPECT_TRUE(rt_.run([&] { return screen->resume(); })) << "not paused: nothing sent, still success";
  EXPECT_EQ(wire(2), (std::vector<std::string>{"PAUSE_STREAM " + sid, "RESUME_STREAM " + sid}));
  EXPECT_EQ(states(id, 4), (std::vector<int>{2, 4, 5, 4}));

  // A hang-up of another session changes nothing; a retryable one of its own
  // subscribes anew and puts the renderer on the new connection. An ICE
  // failure the old connection raised just before it went is still queued
  // for the receiver then, and is not the new connection's.
  screen->on_hang_up(hangup("other", true));
  on_receiver(*screen, [pc, h = hangup(sid, true)](AvReceiverInner& s) {
    return hang_up_after_ice_failure(s, static_cast<std::uint32_t>(pc), h);
  });
  EXPECT_TRUE(wait_log("WARN orvo_client::webrtc_listener Ignoring ice connection change "
                       "event(failed) for unknown pc_id: " +
                       std::to_string(pc)));
  auto again = wire(3);
  ASSERT_EQ(names(again), (std::vector<std::string>{"UNSUBSCRIBE", "SUBSCRIBE", "SUBSCRIBE_ANSWER"}));
  EXPECT_EQ(again[0], "UNSUBSCRIBE " + sid);
  const auto pc2 = pc_of(*screen).value();
  EXPECT_NE(pc2, pc);
  EXPECT_EQ(count_calls(static_cast<std::uint64_t>(pc2), "add_video_render"), 1u);
  EXPECT_EQ(states(id, 6), (std::vector<int>{2, 4, 5, 4, 2, 4}));

  // ICE failed: Disconnected, the local restart, then the server's restart.
  const auto sid2 = session_of(*screen);
  mova_test_drive_ice(static_cast<std::uint32_t>(pc2), 4);
  EXPECT_EQ(wire(2), (std::vector<std::string>{"RESTART_ICE " + sid2, "SUBSCRIBE_ANSWER " + sid2}));
  auto after_failure = states(id, 7);
  ASSERT_GT(after_failure.size(), 6u);
  EXPECT_EQ(after_failure[6], 3) << "Disconnected first";
  EXPECT_EQ(pc_of(*screen), pc2) << "the same connection, renderers still attached";
  mova_test_drive_ice(static_cast<std::uint32_t>(pc2), 2);
  EXPECT_TRUE(last_state_is(id, 4));

  // Not retryable: unsubscribed once, Closed, stopped once; the handle then
  // finds the mailbox closed.
  screen->on_hang_up(hangup(sid2, false));
  EXPECT_EQ(wire(1), (std::vector<std::string>{"UNSUBSCRIBE " + sid2}));
  EXPECT_TRUE(wait_log(kAvStopped));
  EXPECT_TRUE(last_state_is(id, 1));
  // The task says it stopped before its mailbox goes with it; until then a
  // post still lands, to be dropped unrun.
  const auto until = std::chrono::steady_clock::now() + 5s;
  auto pulled = screen->pull();
  while (pulled && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
    pulled = screen->pull();
  }
  ASSERT_FALSE(pulled) << "the mailbox stays open";
  EXPECT_EQ(pulled.error().display(), OrvoClientError(runner::RunnerError::ReceiverClosed).display());
  EXPECT_FALSE(screen->on_spatial_layer_updated(1));
  EXPECT_FALSE(rt_.run([&] { return screen->pause(); }));
  screen->close();
  screen->on_hang_up(hangup(sid2, true));
  EXPECT_TRUE(wait_log(R"(INFO orvo_client::subscriber::av_receiver AvReceiver already closed: Some(ReceiverClosed))"));
  EXPECT_NE(find_log("ERROR orvo_client::subscriber::av_receiver post!("), -1);
  screen.reset();
  EXPECT_EQ(count_logs(kAvStopped), 1u);
  EXPECT_EQ(count_frames("CHANGE_STREAM"), 0u) << "a screen never changes its layer";
}

TEST_F(AvReceiverTest, HidingClosesAndDropsTheHandleUnsubscribingOnce) {
  std::optional<AvReceiver> screen;
  screen.emplace(rt_.executor(), parts(AvMediaType::Screen, "carol", "scr-1", new_renderer()));
  ASSERT_TRUE(screen->pull());
  ASSERT_EQ(wire(2).size(), 2u);
  const auto sid = session_of(*screen);
  const auto id = screen->id();
  screen->close();
  screen.reset();
  EXPECT_TRUE(wait_log(kAvStopped));
  EXPECT_TRUE(last_state_is(id, 1));
  EXPECT_EQ(wire(1), (std::vector<std::string>{"UNSUBSCRIBE " + sid}));
  EXPECT_EQ(count_frames("UNSUBSCRIBE"), 1u);
}

TEST_F(AvReceiverTest, PullFailureStopsUnlessTheConnectionIsLost) {
  server_->set_reply("SUBSCRIBE", {Answer::Error, 4000}, 1);
  AvReceiver screen(rt_.executor(), parts(AvMediaType::Screen, "carol", "scr-1", new_renderer()));
  ASSERT_TRUE(screen.pull());
  EXPECT_TRUE(wait_log(kAvStopped));
  EXPECT_NE(find_log("ERROR " + kAvInner + " AvReceiver pull error: "), -1);

  // A lost signalling connection leaves the receiver waiting for the recovery.
  lose_connection(0);
  AvReceiver waiting(rt_.executor(), parts(AvMediaType::Screen, "carol", "scr-1", new_renderer()));
  ASSERT_TRUE(waiting.pull());
  EXPECT_EQ(pc_of(waiting), std::nullopt) << "the actor still answers";
  std::size_t errors = 0;
  for (const auto& l : logs()) errors += l.starts_with("ERROR " + kAvInner + " AvReceiver pull error: ");
  EXPECT_EQ(errors, 2u);
  EXPECT_EQ(count_logs(kAvStopped), 1u);
}

TEST_F(AvReceiverTest, RenderersAddedBeforeTheConnectionAreAttachedOnceEach) {
  void* first = new_renderer();
  void* second = new_renderer();
  AvReceiver screen(rt_.executor(), parts(AvMediaType::Screen, "carol", "scr-1", first));
  ASSERT_TRUE(screen.add_video_render(object(second)));
  ASSERT_TRUE(screen.add_video_render(object(first)));  // the same object: one entry
  ASSERT_TRUE(screen.pull());
  ASSERT_EQ(wire(2).size(), 2u);
  const auto pc = pc_of(screen).value();
  EXPECT_EQ(count_calls(pc, "add_video_render"), 2u);
  EXPECT_TRUE(wait_frames(first));
  EXPECT_TRUE(wait_frames(second));
  // With a connection, the same renderer again is attached again.
  ASSERT_TRUE(screen.add_video_render(object(second)));
  (void)pc_of(screen);
  EXPECT_EQ(count_calls(pc, "add_video_render"), 3u);
}

// The fraction lost of an on_peer_camera_stats record: "user rtt jitter rate
// lost fraction width height fps".
double camera_fraction_lost(const std::string& args) {
  std::istringstream in(args);
  std::string user;
  double rtt = 0, jitter = 0, rate = 0, lost = 0, fraction = 0;
  in >> user >> rtt >> jitter >> rate >> lost >> fraction;
  return fraction;
}

TEST_F(AvReceiverTest, CameraClimbsOneLayerAfterAWhileWithoutLoss) {
  AvReceiver camera(rt_.executor(),
                    parts(AvMediaType::Normal, "bob", "cam-7", new_renderer(), 3, VideoLayer::HD));
  ASSERT_TRUE(camera.pull());
  ASSERT_EQ(wire(2).size(), 2u);
  EXPECT_NE(server_->wait_request("SUBSCRIBE", 0)->find(R"("profile":"high")"), std::string::npos);
  const auto pc = static_cast<std::uint32_t>(pc_of(camera).value());
  EXPECT_TRUE(wait_reports("on_peer_camera_stats", 1));

  // Loss keeps restarting the wait: nothing is asked while it lasts. The
  // climb is let in once a report has shown the loss: a read that load held
  // up can come right before the next one, so that the next sees no packets
  // between the two and no loss, and with the last loss long past (never,
  // here) it would climb at once.
  mova_test_set_loss(pc, 0.2);
  ASSERT_TRUE(listener_->wait_for([](const RecordingListener::Calls& calls) {
    return std::ranges::any_of(calls, [](const ListenerCall& c) {
      return c.name == "on_peer_camera_stats" && camera_fraction_lost(c.args) > 0;
    });
  }));
  ASSERT_TRUE(camera.on_spatial_layer_updated(0));
  const auto lossy = count_reports("on_peer_camera_stats");
  EXPECT_TRUE(wait_reports("on_peer_camera_stats", lossy + 6));
  EXPECT_EQ(count_frames("CHANGE_STREAM"), 0u);

  // Without loss for the climb's wait: mid, on that tick and the later ones.
  mova_test_set_loss(pc, 0.0);
  const auto sid = session_of(camera);
  auto asked = wire(2);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0], "CHANGE_STREAM " + sid);
  EXPECT_EQ(asked[1], "CHANGE_STREAM " + sid);
  auto change = server_->wait_request("CHANGE_STREAM", 1);
  ASSERT_TRUE(change);
  EXPECT_NE(change->find(R"("mid")"), std::string::npos) << *change;
}

}  // namespace
}  // namespace orvo_client::testing

namespace orvo_client::testing {
namespace {

TEST_F(AvReceiverTest, RecoveryKeepsRenewsMovesOrDropsEachCameraReceiver) {
  server_->add_publisher({"cam-8", "bob", "normal"});
  struct Case {
    const char* name;
    std::optional<std::string> camera;  // bob's publication after the recovery; none: bob is gone
    std::uint32_t layers;
    bool kept;
    std::vector<std::string> wire;  // names, after the recovery
    std::string profile;           // of the new SUBSCRIBE
  } cases[] = {
      {"session kept", "cam-7", 1, true, {}, ""},
      {"session not kept", "cam-7", 1, false, {"UNSUBSCRIBE", "SUBSCRIBE", "SUBSCRIBE_ANSWER"}, "low"},
      {"published anew, 3 layers", "cam-8", 3, false, {"UNSUBSCRIBE", "SUBSCRIBE", "SUBSCRIBE_ANSWER"}, "mid"},
      {"published anew, 2 layers", "cam-8", 2, false, {"UNSUBSCRIBE", "SUBSCRIBE", "SUBSCRIBE_ANSWER"}, "low"},
      {"peer gone", std::nullopt, 1, false, {"UNSUBSCRIBE"}, ""},
  };
  for (const auto& c : cases) {
    std::map<orvo::data::UserId, AvReceiver> receivers;
    auto& camera =
        receivers.emplace(orvo::data::UserId{"bob"},
                          AvReceiver(rt_.executor(), parts(AvMediaType::Normal, "bob", "cam-7", new_renderer())))
            .first->second;
    const auto id = camera.id();
    ASSERT_TRUE(camera.pull());
    ASSERT_EQ(wire(2).size(), 2u) << c.name;
    const auto sid = session_of(camera);
    const auto pc = pc_of(camera).value();
    const auto subscribes = requests_of("SUBSCRIBE");

    ConferenceMembers members({"u1"});
    if (c.camera) {
      orvo::data::Label label;
      label.num_substream = c.layers;
      members.set_camera_publisher({{"bob"}, {*c.camera}, label, true, 0});
    }
    AvReceiver::recover(receivers, client(), members, kept(c.kept ? std::vector<std::string>{sid}
                                                                   : std::vector<std::string>{}));
    EXPECT_EQ(names(wire(c.wire.size())), c.wire) << c.name;
    if (!c.camera) {
      EXPECT_TRUE(receivers.empty()) << c.name;
      EXPECT_TRUE(wait_log(kAvStopped)) << c.name;
      EXPECT_TRUE(last_state_is(id, 1)) << c.name;
      continue;
    }
    ASSERT_EQ(receivers.size(), 1u) << c.name;
    EXPECT_EQ(camera.publisher_id().value, *c.camera) << c.name;
    const auto now = pc_of(camera).value();
    if (c.kept) {
      EXPECT_EQ(now, pc) << c.name;
    } else {
      EXPECT_NE(now, pc) << c.name;
      EXPECT_EQ(count_calls(now, "add_video_render"), 1u) << c.name;
      auto request = server_->wait_request("SUBSCRIBE", subscribes);
      ASSERT_TRUE(request) << c.name;
      EXPECT_NE(request->find("\"sessionId\":\"" + *c.camera + "\""), std::string::npos) << c.name;
      EXPECT_NE(request->find("\"profile\":\"" + c.profile + "\""), std::string::npos) << c.name << *request;
    }
    receivers.clear();
    EXPECT_EQ(names(wire(1)), std::vector<std::string>{"UNSUBSCRIBE"}) << c.name;
  }
}

}  // namespace
}  // namespace orvo_client::testing
