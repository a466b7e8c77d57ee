// The join, the handle's posting rules and the conference task's end,
// against the local signalling server and the media library's model.
#include <algorithm>

#include "orvo_client/conference/tests/conference_fixture.h"

namespace orvo_client::testing {
namespace {

class JoinTest : public ConferenceTest {};

std::vector<std::string> ids_of(const std::vector<ConferenceUser>& users) {
  std::vector<std::string> out;
  for (const auto& u : users) out.push_back(u.id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(JoinTest, JoinedRoomGivesUsersTalkersAndMixedAudioOnly) {
  server_->add_client({"pete", "PARTICIPANT"});
  server_->add_client({"bob"});
  server_->add_client({"carol"});
  server_->add_client({"ann"});  // the own id, listed by the server
  server_->add_publisher({"scr-1", "carol", "screen"});
  server_->add_talker({"ann", "mic-a"});
  server_->add_talker({"bob", "mic-b"});
  server_->add_talker({"bob", "mic-b"});
  auto listener = listener_for();
  auto ann = join_as("ann", listener);
  ASSERT_TRUE(ann);

  EXPECT_EQ(ids_of(ann->users), (std::vector<std::string>{"bob", "carol"}));
  for (const auto& u : ann->users)
    EXPECT_EQ(u.screen_state == OrvoSdkRemoteDeviceState::Off, u.id == "bob") << u.id;
  EXPECT_EQ(ann->talking, (TalkingSet{"bob"}));

  // The mixed audio is pulled at once; nothing is published unasked.
  auto subscribe = server_->wait_request("SUBSCRIBE");
  ASSERT_TRUE(subscribe);
  EXPECT_EQ(json_member(*subscribe, "subscriberType"), "audio");
  ASSERT_TRUE(wait_kind(0, "SUBSCRIBE_ANSWER"));
  EXPECT_EQ(count_kind(0, "PUBLISH"), 0u);
  EXPECT_EQ(count_kind(0, "SUBSCRIBE"), 1u);

  rt_.run([&] { return ann->conference.leave(); });
  EXPECT_EQ(count_kind(0, "LEAVE"), 1u);
  EXPECT_TRUE(wait_log("INFO orvo_client::conference::inner Conference stoped"));
  EXPECT_EQ(count_logs("INFO orvo_client::conference leave conference"), 1u);
  // The leave disabled the listener before anything else.
  const auto calls = listener->calls();
  ann.reset();
  EXPECT_TRUE(wait_tasks_ended());
  EXPECT_EQ(listener->calls().size(), calls.size());
}

TEST_F(JoinTest, RefusedJoinStartsNothingAndClosesItsConnection) {
  server_->set_reply("JOIN", {Answer::Error, 4001});
  auto listener = listener_for();
  auto joined = try_join_as("ann", listener);
  ASSERT_FALSE(joined);
  ASSERT_NE(joined.error().orvo_error(), nullptr);
  EXPECT_EQ(joined.error().orvo_error()->kind(), orvo::OrvoError::Kind::ServerError);
  EXPECT_TRUE(server_->wait_peer_closed(0));
  EXPECT_TRUE(wait_tasks_ended());
  EXPECT_EQ(kinds_of(0), (std::vector<std::string>{"JOIN"}));
  EXPECT_TRUE(listener->calls().empty());
  EXPECT_EQ(listener.use_count(), 1) << "the engine still holds the listener";
}

TEST_F(JoinTest, ReleasedHandleEndsTheConference) {
  auto listener = listener_for();
  auto ann = join_as("ann", listener);
  ASSERT_TRUE(ann);
  ASSERT_TRUE(server_->wait_request("SUBSCRIBE"));
  ann.reset();
  EXPECT_TRUE(wait_log("INFO orvo_client::conference::inner Conference stoped"));
  EXPECT_TRUE(wait_kind(0, "LEAVE"));
  EXPECT_TRUE(wait_tasks_ended());
  EXPECT_EQ(listener.use_count(), 1) << "the engine still holds the listener";
}

// A leave runs before the operations queued ahead of it; they are dropped
// unrun and their callers hear RequestCancelled. Leaving again afterwards,
// with the task gone, still returns.
TEST_F(JoinTest, LeaveOvertakesQueuedOperations) {
  auto listener = listener_for();
  auto ann = join_as("ann", listener);
  ASSERT_TRUE(ann);
  const Conference conference = ann->conference;

  // Holds the conference task until the test lets it go.
  auto gate = runner::oneshot<bool>();
  auto held = runner::oneshot<bool>();
  ASSERT_TRUE(conference.address().post(
      [open = std::make_shared<runner::OneshotReceiver<bool>>(std::move(gate.second)),
       inside = std::make_shared<runner::OneshotSender<bool>>(std::move(held.first))](
          ConferenceInner&) -> asio::awaitable<void> {
        inside->send(true);
        (void)co_await open->wait();
      }));
  ASSERT_TRUE(rt_.run([&]() -> asio::awaitable<bool> { co_return (co_await held.second.wait()).has_value(); }));

  auto open = rt_.spawn([&] { return conference.open_peer_screen("bob", object(new_renderer())); });
  auto hide = rt_.spawn([&] { return conference.close_peer_screen(std::nullopt); });
  ASSERT_TRUE(wait_log("INFO orvo_client::conference close_peer_screen"));
  auto leave = rt_.spawn([&] { return conference.leave(); });
  ASSERT_TRUE(wait_log("INFO orvo_client::conference leave conference"));
  gate.first.send(true);

  leave.get();
  for (auto* result : {&open, &hide}) {
    auto r = result->get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), OrvoClientError(runner::RunnerError::RequestCancelled).display());
  }
  EXPECT_EQ(count_kind(0, "LEAVE"), 1u);
  EXPECT_TRUE(wait_log("INFO orvo_client::conference::inner Conference stoped"));

  rt_.run([&] { return conference.leave(); });
  auto late = rt_.run([&] { return conference.open_peer_screen("bob", object(new_renderer())); });
  ASSERT_FALSE(late);  // refused, or dropped with the mailbox
  EXPECT_EQ(late.error().kind(), OrvoClientError::Kind::RunnerError);
  EXPECT_EQ(count_kind(0, "LEAVE"), 1u);
}

}  // namespace
}  // namespace orvo_client::testing
