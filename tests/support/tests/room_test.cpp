// The room model through the signalling client: what JOINED and RECOVERED
// list, two clients seeing each other, and server events pushed to a
// chosen connection.
#include "tests/support/tests/signal_fixture.h"

namespace pelora::tests::testing {
namespace {

// On a mismatch this records a non-fatal failure naming the event's tag and returns a default T,
// so the test goes on and its later checks fail instead of crashing.
template <class T>
T event_of(data::OrvoEvents e) {
  auto* got = std::get_if<T>(&e.kind);
  if (got == nullptr) {
    ADD_FAILURE() << "event " << e.tag();
    return T{};
  }
  return std::move(*got);
}

TEST_F(SignalTest, JoinedAndRecoveredShowTheScriptedRoom) {
  // Scripted before the join, so the JOINED reply lists this publisher, client, talker and codec
  // rule.
  server_->add_publisher({"cam-7", "bob", "normal", R"({"name":"Bob"})", R"({"video":{"mute":false}})",
                          R"({"simulcast":{"enable":true}})"});
  server_->add_client({"bob", "AUDIENCE", "WAIT", "{}"});
  server_->add_talker({"bob", "cam-7", 0.75});
  server_->set_rule({{"H264"}, {"OPUS", "G722"}});
  auto joined = join("u1");
  const auto& j = joined.joined;
  EXPECT_EQ(j.user_id.value, "u1");
  ASSERT_EQ(j.publishers.size(), 1u);
  EXPECT_EQ(j.publishers[0].session_id.value, "cam-7");
  EXPECT_EQ(j.publishers[0].label, R"({"name":"Bob"})");
  EXPECT_EQ(j.publishers[0].media.video.mute, std::optional<bool>(false));
  ASSERT_TRUE(j.publishers[0].options.simulcast);
  EXPECT_TRUE(j.publishers[0].options.simulcast->enable);
  ASSERT_EQ(j.clients.size(), 1u);
  EXPECT_EQ(j.clients[0].client_status, data::ClientStatus::Wait);
  ASSERT_EQ(j.talking_publishers.size(), 1u);
  EXPECT_EQ(j.talking_publishers[0].audio_level, 0.75);
  EXPECT_EQ(j.rule.audio_codecs, (std::vector<std::string>{"OPUS", "G722"}));

  // A recovery lists the user's own sessions, or the chosen ones.
  data::req::Publish publish{data::PublisherType::Audio, {}, {}, "{}"};
  auto ack = request(joined.client, publish);
  ASSERT_TRUE(ack && std::holds_alternative<data::PublishAck>(*ack));
  // The session this user published; the first recovery, with no sessions chosen, must list
  // exactly this one.
  const auto own = std::get<data::PublishAck>(*ack).session_id;
  // Two rounds: the first leaves the recovered sessions unset, the second sets kept-1 and kept-2,
  // which RECOVERED then lists instead of the user's own.
  for (const auto& chosen : {std::optional<std::vector<std::string>>{},
                             std::optional<std::vector<std::string>>{{"kept-1", "kept-2"}}}) {
    if (chosen) server_->set_recovered_sessions(*chosen);
    const auto before = server_->connections();
    // reset drops the newest connection, which is this client's; the loop drains the old event
    // stream until recv reports it ended.
    server_->reset();
    // The old stream ends once the connection has gone.
    while (rt_.run([&] { return joined.stream.events.recv(); })) {
    }
    auto recovered = rt_.run([&] { return joined.client.recover(); });
    ASSERT_TRUE(recovered) << recovered.error().display();
    // Recovery makes a new websocket connection, so the count grows by exactly one each round.
    EXPECT_EQ(server_->connections(), before + 1);
    joined.stream = std::move(recovered->first);
    const auto& r = recovered->second;
    EXPECT_EQ(r.user_id.value, "u1");
    EXPECT_EQ(r.publishers.size(), 1u);  // bob's; our own is not listed
    std::vector<std::string> ids;
    for (const auto& s : r.recovered_sessions) ids.push_back(s.session_id.value);
    EXPECT_EQ(ids, chosen.value_or(std::vector<std::string>{own.value}));
  }
}

TEST_F(SignalTest, TwoClientsInOneRoomSeeEachOther) {
  auto a = join("alice");
  auto b = join("bob");
  ASSERT_EQ(b.joined.clients.size(), 1u);
  EXPECT_EQ(b.joined.clients[0].user_id.value, "alice");
  // Alice, already in the room, is told of Bob's arrival as her first event.
  EXPECT_EQ(event_of<data::ClientJoined>(next_event(a.stream)).joined_user_id.value, "bob");

  // Alice publishes; Bob is told, subscribes and hears of her media state.
  auto ack = request(a.client, data::req::Publish{data::PublisherType::Screen, {}, {}, "{}"});
  ASSERT_TRUE(ack && std::holds_alternative<data::PublishAck>(*ack));
  const auto pub = std::get<data::PublishAck>(*ack).session_id.value;
  auto joined_pub = event_of<data::PublisherJoined>(next_event(b.stream));
  EXPECT_EQ(joined_pub.publisher.session_id.value, pub);
  EXPECT_EQ(joined_pub.publisher.user_id.value, "alice");
  EXPECT_EQ(joined_pub.publisher.publisher_type, data::PublisherType::Screen);
  // Bob subscribes to Alice's screen publication by the session id from her PublishAck.
  auto offer = request(b.client, data::req::Subscribe{data::PublisherType::Screen, {{pub, "alice", {}}}});
  ASSERT_TRUE(offer && std::holds_alternative<data::SubscribeOffer>(*offer));
  EXPECT_EQ(std::get<data::SubscribeOffer>(*offer).user_id.value, "alice");
  ASSERT_TRUE(request(a.client, data::req::MediaState{pub, {{true}, {}}}));
  auto state = event_of<data::PublisherMediaState>(next_event(b.stream));
  EXPECT_EQ(state.media.video.mute, std::optional<bool>(true));

  // A custom event reaches its target only.
  data::CustomEventData share{data::CustomEventData::ScreenShare{{{pub}, data::Rectangle{1, 2, 3, 4}}}};
  // The custom event is addressed to "bob" only; he must receive it unchanged with Alice as
  // sender.
  ASSERT_TRUE(rt_.run([&] { return a.client.send_custom_event({"bob"}, share); }));
  auto custom = event_of<data::CustomEvent>(next_event(b.stream));
  EXPECT_EQ(custom.sender_user_id.value, "alice");
  EXPECT_EQ(custom.data, share);

  // Bob leaves: Alice sees his client go (he published nothing).
  ASSERT_TRUE(request(b.client, data::req::Leave{}));
  auto left = event_of<data::ClientLeft>(next_event(a.stream));
  EXPECT_EQ(left.left_user_id.value, "bob");
  // Alice leaves: a newcomer finds an empty room.
  ASSERT_TRUE(request(a.client, data::req::Leave{}));
  // Both earlier clients have left, so Carol's JOINED lists no clients and no publishers.
  auto c = join("carol");
  EXPECT_TRUE(c.joined.clients.empty());
  EXPECT_TRUE(c.joined.publishers.empty());
}

TEST_F(SignalTest, EveryServerEventReachesTheChosenConnectionOnly) {
  namespace ev = server_event;
  auto a = join("alice");
  auto b = join("bob");
  event_of<data::ClientJoined>(next_event(a.stream));
  const Publication cam{"cam-7", "carol"};
  const Talker talker{"carol", "cam-7", 0.5};
  const std::pair<std::string, std::string_view> pushes[] = {
      {ev::client_joined({"carol"}), "CLIENT_JOINED"},
      {ev::client_left("carol", "{}", "bye"), "CLIENT_LEFT"},
      {ev::publisher_joined(cam), "PUBLISHER_JOINED"},
      {ev::publisher_media_state(cam, R"({"audio":{"mute":true}})"), "PUBLISHER_MEDIA_STATE"},
      {ev::publisher_left(cam), "PUBLISHER_LEFT"},
      {ev::talking(talker), "TALKING"},
      {ev::stop_talking(talker), "STOP_TALKING"},
      {ev::screen_share("carol", "screen-1", std::nullopt), "CUSTOM_EVENT"},
      {ev::hangup("carol", "cam-7", "gone", true), "HANGUP"},
      {ev::publisher_simulcast_subscription("pub-1", {"low", "high", "low"}), "PUBLISHER_SIMULCAST_SUBSCRIPTION"},
      {ev::stream_updated("sub-1", cam, R"({"svc":{"spatialLayer":2}})"), "STREAM_UPDATED"},
      {ev::kicked(), "KICKED"},
  };
  // Connection 1 is Bob's, the second to upgrade. Each push is posted, so next_event waits for it;
  // events must arrive in push order with the expected tags.
  for (const auto& [text, tag] : pushes) {
    server_->push(1, text);
    EXPECT_EQ(next_event(b.stream).tag(), tag) << text;
  }
  // Nothing of that reached Alice: her first event is this one.
  server_->push(0, ev::room_close());
  // ROOM_CLOSE is Alice's first event, showing none of Bob's pushes reached her; the server then
  // records her connection as closed.
  EXPECT_EQ(next_event(a.stream).tag(), "ROOM_CLOSE");
  EXPECT_TRUE(server_->wait_peer_closed(0));

  // A server ERROR without a txid reaches Bob as an event.
  server_->push(1, ev::error(4006, "no"));
  // Without a txid the ERROR matches no request, so it surfaces as an event carrying its code.
  auto error = event_of<data::ErrorEvent>(next_event(b.stream));
  EXPECT_EQ(error.code, 4006u);
}

}  // namespace
}  // namespace pelora::tests::testing
