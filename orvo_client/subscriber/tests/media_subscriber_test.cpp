// The subscribe flow end to end: the real client against the local server,
// receiving connections of the media library's model, owner actors that
// run the connections' events. Mixed audio, a peer's screen and a peer's
// camera from subscribe to close, with pause, layers and an ICE recovery.
#include "orvo_client/subscriber/tests/media_subscriber_fixture.h"

namespace orvo_client::testing {
namespace {

std::string pc_text(std::uint64_t pc_id) { return "pc=" + std::to_string(pc_id); }

TEST_F(MediaTest, MixedAudioScreenAndCameraFromSubscribeToClose) {
  auto audio = make_owner(MediaTarget::audio());
  auto screen = make_owner(MediaTarget::screen("carol", "scr-1"));
  auto camera = make_owner(MediaTarget::normal("bob", "cam-7", SpatialLayer::Mid));
  on(camera, [](Owner& o) { return o.media->subscriber().set_paused(true); });
  EXPECT_TRUE(wire().empty()) << "a wish without a subscription is only kept";

  struct Case {
    const char* name;
    OwnerHandle owner;
    Reply answer_reply;  // SUBSCRIBED confirms by default, the plain success reply else
    std::string subscribe_part, create;
  } cases[] = {
      {"mixed audio", audio, {}, R"("subscriberType":"audio")", "0 0 0 0 '' 'cand-1'"},
      {"screen",
       screen,
       {Answer::Success},
       R"("publishers":[{"sessionId":"scr-1"}])",
       "0 0 0 1 'carol' 'cand-1'"},
      {"camera",
       camera,
       {},
       R"("publishers":[{"sessionId":"cam-7","userId":"bob","options":{"simulcast":{"profile":"mid"}}}])",
       "0 0 0 0 'bob' 'cand-1'"},
  };
  std::vector<std::string> sids;
  std::vector<std::uint64_t> pcs;
  for (auto& c : cases) {
    server_->set_reply("SUBSCRIBE_ANSWER", c.answer_reply, 1);
    auto fresh = start(c.owner);
    ASSERT_TRUE(fresh) << c.name << ": " << fresh.error().display();
    EXPECT_TRUE(*fresh) << c.name;
    auto v = view(c.owner);
    ASSERT_TRUE(v.subscription && v.pc_id) << c.name;
    EXPECT_TRUE(v.active);
    EXPECT_FALSE(v.negotiation_pending);
    const auto sid = v.subscription->session_id.value;
    const auto pc = pc_text(*v.pc_id);
    sids.push_back(sid);
    pcs.push_back(*v.pc_id);
    std::vector<std::string> expected{"SUBSCRIBE", "SUBSCRIBE_ANSWER " + sid};
    if (&c == &cases[2]) expected.push_back("PAUSE_STREAM " + sid);
    EXPECT_EQ(wire(expected.size()), expected) << c.name;
    EXPECT_NE(server_->wait_request("SUBSCRIBE", &c - cases)->find(c.subscribe_part),
              std::string::npos)
        << c.name;
    EXPECT_EQ(calls(4), (std::vector<std::string>{"create_peer_connection " + pc + " " + c.create,
                                                  "set_remote_description " + pc + " 0",
                                                  "create_answer " + pc,
                                                  "set_local_description " + pc + " 2"}))
        << c.name;
    EXPECT_EQ(mova_test_signaling_state(static_cast<std::uint32_t>(*v.pc_id)), 0) << c.name;
  }
  EXPECT_TRUE(view(camera).subscription->paused) << "the wish, applied after the confirmation";
  EXPECT_FALSE(view(camera).subscription->pause_pending);

  // Each connection's candidates go out under its own subscription's id.
  for (const auto& sid : sids) {
    bool found = false;
    for (int i = 0; i < 500 && !found; ++i) {
      for (const auto& f : server_->frames())
        found = found ||
                (json_member(f, "event") == "ICE_CANDIDATE" && json_member(f, "sessionId") == sid);
      if (!found) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(found) << sid;
  }

  // Resume, pause, and a layer change: only the camera asks for one.
  on(camera, [](Owner& o) { return o.media->subscriber().set_paused(false); });
  on(camera, [](Owner& o) { return o.media->subscriber().set_paused(true); });
  for (const auto& owner : {screen, camera}) {
    auto changed =
        on(owner, [](Owner& o) { return o.media->subscriber().change_layer(SpatialLayer::High); });
    EXPECT_TRUE(changed);
  }
  EXPECT_EQ(wire(3),
            (std::vector<std::string>{"RESUME_STREAM " + sids[2], "PAUSE_STREAM " + sids[2],
                                      "CHANGE_STREAM " + sids[2]}));

  // ICE fails on the camera's connection: the local restart, then the
  // negotiation that the library confirms goes through the server.
  mova_test_drive_ice(static_cast<std::uint32_t>(pcs[2]), 4);
  EXPECT_TRUE(journal_->wait_for("ice failed ok"));
  EXPECT_TRUE(journal_->wait_for("negotiation ok"));
  EXPECT_EQ(wire(2),
            (std::vector<std::string>{"RESTART_ICE " + sids[2], "SUBSCRIBE_ANSWER " + sids[2]}));
  EXPECT_TRUE(
      server_->wait_request("RESTART_ICE")
          ->starts_with(R"({"event":"RESTART_ICE","sessionId":")" + sids[2] + R"(","roomToken")"))
      << "no description";
  EXPECT_EQ(names(calls(5)),
            (std::vector<std::string>{"restart_ice", "negotiation_needed", "set_remote_description",
                                      "create_answer", "set_local_description"}));
  auto after = view(camera);
  EXPECT_EQ(after.pc_id, pcs[2]);
  EXPECT_EQ(after.subscription->session_id.value, sids[2]);
  EXPECT_FALSE(after.negotiation_pending);

  for (const auto& owner : {audio, screen, camera}) close(owner);
  EXPECT_EQ(wire(3), (std::vector<std::string>{"UNSUBSCRIBE " + sids[0], "UNSUBSCRIBE " + sids[1],
                                               "UNSUBSCRIBE " + sids[2]}));
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = view(cases[i].owner);
    EXPECT_FALSE(v.active || v.subscription || v.pc_id) << cases[i].name;
    EXPECT_TRUE(wait_destroyed(pcs[i])) << cases[i].name;
  }
  // A closed subscriber is not renewed by a failure of its connection.
  EXPECT_EQ(pull(camera).value(), false);
  EXPECT_TRUE(wire().empty());

  rt_.run([&] { return client().leave(); });
  EXPECT_EQ(count_logs(R"(INFO orvo Left(Left { user_id: UserId("u1") }))"), 1u);
}

}  // namespace
}  // namespace orvo_client::testing
