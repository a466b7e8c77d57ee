// The subscribe flow in each situation it can find, each way it can fail
// and what that leaves behind, and the replay of what a lost connection
// kept from the server. The owners here only note their connections'
// events, so that each case shows the flow alone.
#include "orvo_client/subscriber/tests/media_subscriber_fixture.h"

namespace orvo_client::testing {
namespace {

using Prepare = std::function<void(const OwnerHandle&)>;
using Act = std::function<ClientResult<void>(const OwnerHandle&)>;

// Every owner made here has react off, so connection events do nothing and only the calls each
// case makes drive the subscriber.
class PullTest : public MediaTest {
 protected:
  // A subscription to bob's cam-7 at the low layer whose owner does not react to events.
  OwnerHandle camera() {
    return make_owner(MediaTarget::normal("bob", "cam-7", SpatialLayer::Low), false);
  }
  // The owner's connection id; value() throws when there is none, so callers need a started owner.
  std::uint32_t pc_of(const OwnerHandle& o) {
    return static_cast<std::uint32_t>(view(o).pc_id.value());
  }

  // Started, then the subscription ended behind the connection's back.
  void connection_without_subscription(const OwnerHandle& o) {
    ASSERT_TRUE(start(o));
    // Closing the subscriber alone ends the subscription while the media subscriber keeps its
    // connection.
    on(o, [](Owner& s) { return s.media->subscriber().close(); });
  }
  // Started, and a negotiation the library confirms that the server
  // refuses to renew: it stays pending.
  void negotiation_pending(const OwnerHandle& o) {
    ASSERT_TRUE(start(o));
    // The connection is scripted so the model confirms the negotiation is needed, and the server
    // refuses the RESTART_ICE that follows; the failed event leaves negotiation_pending set.
    mova_test_script_pc(pc_of(o), "negotiation_needed", 1, 1);
    server_->set_reply("RESTART_ICE", {Answer::Error, 4000}, 1);
    EXPECT_FALSE(negotiation(o));
    EXPECT_TRUE(view(o).negotiation_pending);
  }
  ClientResult<void> negotiation(const OwnerHandle& o) {
    // Delivers a negotiation-needed event with id 1 straight to the media subscriber on the
    // owner's task, so the owner's react flag does not apply.
    return on(o, [](Owner& s) { return s.media->on_negotiation_needed_event(1); });
  }
  static ClientResult<void> as_void(ClientResult<bool> r) {
    // Keeps the error and drops the bool, so any successful result becomes plain success.
    if (!r) return pelora::unexpected(std::move(r.error()));
    return {};
  }
  // A start whose SUBSCRIBE the server leaves to the test, answered with
  // this session id and offer.
  ClientResult<void> start_answered_by_hand(const OwnerHandle& o, std::string sid,
                                            std::string sdp) {
    // Counted before the start so that answer_by_hand waits for this start's SUBSCRIBE and not an
    // earlier one.
    const auto n = requests_of("SUBSCRIBE");
    // Spawned instead of run through on(), because start waits for the reply that only
    // answer_by_hand sends.
    auto pending = spawn_on(o, [](Owner& s) { return s.media->start(); });
    answer_by_hand("SUBSCRIBE", n, sid, sdp);
    // The outer value() unwraps the owner request; as_void passes on start's own error.
    return as_void(pending.get().value());
  }
};

TEST_F(PullTest, EachSituationAndWhatPullDoesThere) {
  struct Case {
    const char* name;
    Prepare prepare;
    bool start;  // else a plain pull
    std::vector<std::string> wire, calls;
    // Whether start or pull is expected to report true, meaning a new connection was built.
    bool new_connection;
  } cases[] = {
      {"not wanted", [](const OwnerHandle&) {}, false, {}, {}, false},
      {"nothing yet",
       [](const OwnerHandle&) {},
       true,
       {"SUBSCRIBE", "SUBSCRIBE_ANSWER"},
       {"create_peer_connection", "set_remote_description", "create_answer",
        "set_local_description"},
       true},
      {"a subscription without a connection",
       [this](const OwnerHandle& o) {
         // subscribe() alone leaves a subscription with no connection, which start first
         // unsubscribes.
         EXPECT_TRUE(on(o, [](Owner& s) { return s.media->subscriber().subscribe(); }));
       },
       true,
       {"UNSUBSCRIBE", "SUBSCRIBE", "SUBSCRIBE_ANSWER"},
       {"create_peer_connection", "set_remote_description", "create_answer",
        "set_local_description"},
       true},
      {"a connection without a subscription",
       [this](const OwnerHandle& o) { connection_without_subscription(o); },
       false,
       {"SUBSCRIBE", "SUBSCRIBE_ANSWER"},
       {"create_peer_connection", "set_remote_description", "create_answer",
        "set_local_description", "destroy_pc"},
       true},
      {"ICE failed",
       [this](const OwnerHandle& o) {
         ASSERT_TRUE(start(o));
         // The model reports ICE state 4 on the next query, so pull restarts ICE on the same
         // connection; with react off no negotiation follows and nothing goes on the wire.
         mova_test_script_pc(pc_of(o), "ice_connection_state", 4, 1);
       },
       false,
       {},
       {"restart_ice"},
       false},
      {"a negotiation pending",
       [this](const OwnerHandle& o) { negotiation_pending(o); },
       false,
       {"RESTART_ICE", "SUBSCRIBE_ANSWER"},
       {"set_remote_description", "create_answer", "set_local_description"},
       false},
      {"a healthy connection",
       [this](const OwnerHandle& o) { ASSERT_TRUE(start(o)); },
       false,
       {},
       {},
       false},
  };
  // Each case gets a fresh owner; after prepare the state is snapshotted and wire() and calls()
  // are drained, so only the pull's own effects are compared.
  for (const auto& c : cases) {
    auto o = camera();
    c.prepare(o);
    const auto before = view(o);
    wire();
    calls();
    // start for the cases that begin from nothing, pull otherwise.
    auto pulled = c.start ? start(o) : pull(o);
    ASSERT_TRUE(pulled) << c.name << ": " << pulled.error().display();
    EXPECT_EQ(*pulled, c.new_connection) << c.name;
    EXPECT_EQ(names(wire(c.wire.size())), c.wire) << c.name;
    auto made = calls(c.calls.size());
    EXPECT_EQ(names(made), c.calls) << c.name;
    const auto after = view(o);
    // No successful pull leaves a negotiation pending, including the case that began with one.
    EXPECT_FALSE(after.negotiation_pending) << c.name;
    if (c.new_connection) {
      ASSERT_TRUE(after.subscription && after.pc_id) << c.name;
      EXPECT_NE(after.pc_id, before.pc_id) << c.name;
      // An older connection goes only once the new one is in place.
      if (before.pc_id) {
        // The old connection's destroy_pc comes after the new connection's four calls.
        EXPECT_EQ(made.back(), "destroy_pc pc=" + std::to_string(*before.pc_id)) << c.name;
      }
    } else {
      // Without a new connection, the connection id and whether a subscription exists stay as they
      // were.
      EXPECT_EQ(after.pc_id, before.pc_id) << c.name;
      EXPECT_EQ(after.subscription.has_value(), before.subscription.has_value()) << c.name;
    }
  }
}

TEST_F(PullTest, FailuresAndWhatTheyLeave) {
  // Filled by the duplicate-session case's prepare and checked after the loop.
  std::future<orvo::OrvoClient::Result<void>> held;
  const auto offer = remote_offer_json();
  // Over an older connection, the new subscription's answer gets `reply`.
  auto answer_gets = [this](Reply reply) -> Prepare {
    return [this, reply](const OwnerHandle& o) {
      connection_without_subscription(o);
      server_->set_reply("SUBSCRIBE_ANSWER", reply, 1);
    };
  };
  // The new connection is built and answered, then destroyed, while the old one stays, as checked
  // below.
  const std::vector<std::string> answered_and_dropped{"create_peer_connection",
                                                      "set_remote_description", "create_answer",
                                                      "set_local_description", "destroy_pc"};
  struct Case {
    const char* name;
    Prepare prepare;
    Act act;
    std::string error;  // its display text begins so
    std::vector<std::string> wire, calls;
    // The expected state after the failure: a subscription, a connection, the same connection as
    // before, a negotiation pending.
    bool subscribed, connected, old_connection, pending;
  } cases[] = {
      {"SUBSCRIBE_ANSWER refused",
       answer_gets({Answer::Error, 4000}),
       [this](const OwnerHandle& o) { return as_void(pull(o)); },
       "4000 Invalid Signal Message",
       {"SUBSCRIBE", "SUBSCRIBE_ANSWER"},
       answered_and_dropped,
       false,
       true,
       true,
       false},
      {"SUBSCRIBE_ANSWER unanswered",
       answer_gets({Answer::Silence}),
       [this](const OwnerHandle& o) { return as_void(pull(o)); },
       "Request timeout",
       {"SUBSCRIBE", "SUBSCRIBE_ANSWER"},
       answered_and_dropped,
       false,
       true,
       true,
       false},
      {"the connection is not created",
       [](const OwnerHandle&) { mova_test_script("create_peer_connection", 0, 1); },
       [this](const OwnerHandle& o) { return as_void(start(o)); },
       "create peerconnection failed",
       {"SUBSCRIBE", "UNSUBSCRIBE"},
       {"create_peer_connection"},
       false,
       false,
       false,
       false},
      {"an offer with a NUL",
       [this](const OwnerHandle&) { server_->set_reply("SUBSCRIBE", {Answer::Silence}, 1); },
       [this](const OwnerHandle& o) {
         // The JSON offer decodes to a NUL right after the three characters v=0, hence position 3
         // in the error.
         return start_answered_by_hand(o, "sub-nul", R"("v=0\u0000x")");
       },
       "StdIoError: Failed to convert sdp to CString: nul byte found in provided data at position: "
       "3",
       {"SUBSCRIBE", "UNSUBSCRIBE"},
       {"create_peer_connection", "destroy_pc"},
       false,
       false,
       false,
       false},
      {"an offer that is no description",
       [this](const OwnerHandle&) { server_->set_reply("SUBSCRIBE", {Answer::Silence}, 1); },
       [this](const OwnerHandle& o) { return start_answered_by_hand(o, "sub-text", R"("hello")"); },
       "Invalid remote description",
       {"SUBSCRIBE", "UNSUBSCRIBE"},
       {"create_peer_connection", "set_remote_description", "destroy_pc"},
       false,
       false,
       false,
       false},
      {"an answer whose session id another request holds",
       [&, this](const OwnerHandle&) {
         // SUBSCRIBE is silenced so that the test answers it by hand.
         server_->set_reply("SUBSCRIBE", {Answer::Silence}, 1);
         const auto answers = requests_of("SUBSCRIBE_ANSWER");
         // A separate SUBSCRIBE_ANSWER for sub-held is put in flight first, so the offer naming
         // sub-held meets a session id another request already holds; only SUBSCRIBE is then
         // expected on the wire, and the new connection is destroyed.
         held =
             rt_.spawn([this] { return client().send_subscribe_answer("sub-held", "v=0", true); });
         ASSERT_TRUE(server_->wait_request("SUBSCRIBE_ANSWER", answers));
       },
       [&, this](const OwnerHandle& o) { return start_answered_by_hand(o, "sub-held", offer); },
       "Duplicate session id sub-held",
       {"SUBSCRIBE"},
       {"create_peer_connection", "set_remote_description", "create_answer",
        "set_local_description", "destroy_pc"},
       false,
       false,
       false,
       false},
      {"RESTART_ICE refused",
       [this](const OwnerHandle& o) {
         ASSERT_TRUE(start(o));
         mova_test_script_pc(pc_of(o), "negotiation_needed", 1, 1);
         // With a confirmed need and a refused RESTART_ICE, the error comes back, the subscription
         // and connection stay, and the negotiation stays pending.
         server_->set_reply("RESTART_ICE", {Answer::Error, 4000}, 1);
       },
       [this](const OwnerHandle& o) { return negotiation(o); },
       "4000 Invalid Signal Message",
       {"RESTART_ICE"},
       {"negotiation_needed"},
       true,
       true,
       true,
       true},
      {"a confirmed negotiation without a subscription",
       [this](const OwnerHandle& o) {
         connection_without_subscription(o);
         // Without a subscription the event fails with No active subscriber, sends nothing and
         // leaves the negotiation pending on the kept connection.
         mova_test_script_pc(pc_of(o), "negotiation_needed", 1, 1);
       },
       [this](const OwnerHandle& o) { return negotiation(o); },
       "No active subscriber",
       {},
       {"negotiation_needed"},
       false,
       true,
       true,
       true},
      {"an ICE state outside the seven",
       [this](const OwnerHandle& o) {
         ASSERT_TRUE(start(o));
         // State 9 lies outside the seven the case name counts; its empty error prefix accepts any
         // message.
         mova_test_script_pc(pc_of(o), "ice_connection_state", 9, 1);
       },
       [this](const OwnerHandle& o) { return as_void(pull(o)); },
       "",
       {},
       {},
       true,
       true,
       true,
       false},
  };
  // Each case makes a fresh owner, prepares it, snapshots it, drains, acts, then compares the
  // error, the frames, the calls and what remains.
  for (const auto& c : cases) {
    auto o = camera();
    c.prepare(o);
    const auto before = view(o);
    wire();
    calls();
    auto failed = c.act(o);
    ASSERT_FALSE(failed) << c.name;
    EXPECT_TRUE(failed.error().display().starts_with(c.error))
        << c.name << ": " << failed.error().display();
    // Every failure here is reported as one of these two error kinds.
    EXPECT_TRUE(failed.error().kind() == OrvoClientError::Kind::OrvoError ||
                failed.error().kind() == OrvoClientError::Kind::WebrtcAsyncError)
        << c.name;
    EXPECT_EQ(names(wire(c.wire.size())), c.wire) << c.name;
    auto made = calls(c.calls.size());
    EXPECT_EQ(names(made), c.calls) << c.name;
    const auto after = view(o);
    EXPECT_EQ(after.subscription.has_value(), c.subscribed) << c.name;
    EXPECT_EQ(after.pc_id.has_value(), c.connected) << c.name;
    if (c.old_connection) {
      EXPECT_EQ(after.pc_id, before.pc_id) << c.name;
    }
    EXPECT_EQ(after.negotiation_pending, c.pending) << c.name;
    // No failure deactivates the subscriber.
    EXPECT_TRUE(after.active) << c.name;
    // A destroy at the end must be of the new connection, never of the one from before.
    if (!made.empty() && made.back().starts_with("destroy_pc") && before.pc_id) {
      EXPECT_NE(made.back(), "destroy_pc pc=" + std::to_string(*before.pc_id)) << c.name;
    }
  }
  // held is valid only if the duplicate case's prepare ran; its own request ended in
  // RequestTimeout.
  ASSERT_TRUE(held.valid());
  EXPECT_EQ(held.get().error().kind(), orvo::OrvoError::Kind::RequestTimeout);
}

TEST_F(PullTest, TheOfferAfterRestartIceIsAnsweredWhateverSessionItNames) {
  auto o = camera();
  ASSERT_TRUE(start(o));
  const auto sid = view(o).subscription->session_id.value;
  mova_test_script_pc(pc_of(o), "negotiation_needed", 1, 1);
  // RESTART_ICE is silenced so that the test supplies the offer itself.
  server_->set_reply("RESTART_ICE", {Answer::Silence}, 1);
  wire();
  auto pending = spawn_on(o, [](Owner& s) { return s.media->on_negotiation_needed_event(1); });
  // The offer names sub-other; the client still answers under its own session and keeps that
  // session.
  answer_by_hand("RESTART_ICE", 0, "sub-other", remote_offer_json());
  auto done = pending.get().value();
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(wire(2), (std::vector<std::string>{"RESTART_ICE " + sid, "SUBSCRIBE_ANSWER " + sid}));
  EXPECT_EQ(view(o).subscription->session_id.value, sid);
  EXPECT_FALSE(view(o).negotiation_pending);
}

TEST_F(PullTest, WhatTheLostConnectionKeptIsSentOnTheRecoveredOne) {
  auto cam = camera();
  auto scr = make_owner(MediaTarget::screen("carol", "scr-1"), false);
  auto mix = make_owner(MediaTarget::audio(), false);
  for (const auto& o : {cam, scr, mix}) ASSERT_TRUE(start(o));
  const auto screen_sid = view(scr).subscription->session_id.value;
  const auto audio_sid = view(mix).subscription->session_id.value;
  const auto camera_sid = view(cam).subscription->session_id.value;

  // From here requests cannot reach the server.
  lose_connection(0);
  // The pause and the layer change are made while the connection is down; the layer change fails
  // with NetworkError, yet both stay pending on the subscription.
  on(cam, [](Owner& s) { return s.media->subscriber().set_paused(true); });
  auto layer =
      on(cam, [](Owner& s) { return s.media->subscriber().change_layer(SpatialLayer::High); });
  ASSERT_FALSE(layer);
  EXPECT_EQ(layer.error().kind(), orvo::OrvoError::Kind::NetworkError);
  // Closing the screen and audio subscribers while down queues their UNSUBSCRIBEs on the client:
  // the screen's with its publisher id, the audio's with an empty id and the Audio type.
  close(scr);
  close(mix);
  auto kept = view(cam).subscription;
  EXPECT_TRUE(kept->pause_pending && kept->layer_pending);
  EXPECT_EQ(
      client().pending_unsubscribes(),
      (std::vector<orvo::PendingUnsubscribe>{{screen_sid, "scr-1", std::nullopt},
                                             {audio_sid, "", orvo::data::PublisherType::Audio}}));
  // Failures caused by the lost connection are not logged as failures.
  EXPECT_EQ(find_log("failed! "), -1) << "a lost connection is not logged";

  // The first replayed UNSUBSCRIBE fails again for a connection reason.
  server_->set_reply("UNSUBSCRIBE", {Answer::Disconnected}, 1);
  auto recovered = rt_.run([&] { return joined_->client.recover(); });
  ASSERT_TRUE(recovered) << recovered.error().display();
  EXPECT_EQ(client().pending_unsubscribes(),
            (std::vector<orvo::PendingUnsubscribe>{{screen_sid, "scr-1", std::nullopt}}));
  // The camera's subscriber gets the recovered client and replays its pending pause and layer,
  // which clears both flags and leaves the layer at High.
  on(cam, [this](Owner& s) -> asio::awaitable<void> {
    s.media->subscriber().set_client(joined_->client);
    co_await s.media->subscriber().sync_stream_state();
  });
  kept = view(cam).subscription;
  EXPECT_FALSE(kept->pause_pending || kept->layer_pending);
  EXPECT_EQ(kept->layer, SpatialLayer::High);

  ASSERT_TRUE(server_->wait_request("CHANGE_STREAM"));  // a notify: no reply to wait for
  // Frames since the recovery, as "EVENT sessionId": RECOVER and SEND_CUSTOM_EVENT first, then
  // both queued UNSUBSCRIBEs, then the camera's replay.
  auto frames = server_->frames_of(1);
  std::vector<std::string> sent;
  for (const auto& f : frames) {
    auto sid = json_member(f, "sessionId");
    sent.push_back(*json_member(f, "event") + (sid ? " " + *sid : ""));
  }
  EXPECT_EQ(sent,
            (std::vector<std::string>{"RECOVER", "SEND_CUSTOM_EVENT", "UNSUBSCRIBE " + screen_sid,
                                      "UNSUBSCRIBE " + audio_sid, "PAUSE_STREAM " + camera_sid,
                                      "CHANGE_STREAM " + camera_sid}));
  // The final CHANGE_STREAM asks for the high profile.
  EXPECT_NE(frames.back().find(R"("options":{"simulcast":{"profile":"high"}})"), std::string::npos);
}

}  // namespace
}  // namespace orvo_client::testing
