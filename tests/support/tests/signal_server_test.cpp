// The server's reply table through the signalling client: each request
// kind's reply, each scripted fault, refused upgrades and the application
// PING.
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "tests/support/tests/signal_fixture.h"

namespace pelora::tests::testing {
namespace {

// A local offer as the client would send it (the model's text will do).
std::string local_offer() {
  char* text = mova_test_make_remote_offer(1, 1);
  std::string sdp = text;
  mova_test_free_text(text);
  return sdp;
}

data::req::Publish publish(data::PublisherType type = data::PublisherType::Normal) {
  return {type, {{false}, {true}}, {}, R"({"name":"cam"})"};
}

// The reply's content of kind T, or a failure and an empty T.
template <class T>
T expect(const Result& reply) {
  if (!reply) {
    ADD_FAILURE() << reply.error().display();
    return T{};
  }
  const T* got = std::get_if<T>(&*reply);
  if (got == nullptr) {
    ADD_FAILURE() << "reply " << data::reply_tag(*reply);
    return T{};
  }
  return *got;
}

TEST_F(SignalTest, EveryRequestKindGetsItsReply) {
  server_->add_publisher({"cam-7", "bob", "normal"});
  server_->add_publisher({"screen-8", "bob", "screen"});
  auto joined = join("u1");
  auto& client = joined.client;

  // A publication: acknowledged, its offer answered, its media state taken.
  const auto ack = expect<data::PublishAck>(request(client, publish()));
  const std::string pub = ack.session_id.value;
  EXPECT_FALSE(pub.empty());
  EXPECT_EQ(ack.media.audio.mute, std::optional<bool>(true));
  const auto offer = local_offer();
  const auto answer = expect<data::PublishAnswer>(
      request(client, data::req::PublishOffer{pub, {data::SdpType::Offer, offer}, {}}));
  EXPECT_EQ(answer.session_description.sdp_type, data::SdpType::Answer);
  EXPECT_TRUE(answer.session_description.sdp.starts_with("v=0")) << answer.session_description.sdp;
  EXPECT_NE(answer.session_description.sdp.find("a=mid:1"), std::string::npos);
  expect<data::PublishAnswer>(
      request(client, data::req::RestartIce{pub, data::SessionDescription{data::SdpType::Offer, offer}}));
  const auto state = expect<data::MediaStateAck>(
      request(client, data::req::MediaState{pub, {{true}, {true}}}));
  EXPECT_EQ(state.media.video.mute, std::optional<bool>(true));
  // Not a description: refused as an invalid message.
  auto bad = request(client, data::req::PublishOffer{pub, {data::SdpType::Offer, "hello"}, {}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), orvo::OrvoError::Kind::ServerError);

  // Subscriptions: the offer's m-lines follow the publication's kind.
  struct Case {
    data::req::Subscribe subscribe;
    std::string user;
    bool audio, video;
  } cases[] = {
      {{std::nullopt, {{"cam-7", "bob", std::nullopt}}}, "bob", false, true},
      {{data::PublisherType::Screen, {{"screen-8", "bob", std::nullopt}}}, "bob", true, true},
      {{data::PublisherType::Audio, {}}, "GLOBAL_AUDIO", true, false},
  };
  std::vector<std::string> subs;
  for (auto& c : cases) {
    const auto offer_reply = expect<data::SubscribeOffer>(request(client, c.subscribe));
    EXPECT_EQ(offer_reply.user_id.value, c.user);
    const auto& sdp = offer_reply.session_description.sdp;
    EXPECT_EQ(sdp.find("m=audio") != std::string::npos, c.audio) << c.user;
    EXPECT_EQ(sdp.find("m=video") != std::string::npos, c.video) << c.user;
    subs.push_back(offer_reply.session_id.value);
  }
  EXPECT_NE(subs[0], subs[1]);
  const std::string sub = subs[0];

  // SUBSCRIBE_ANSWER is confirmed by the SUBSCRIBED event.
  expect<data::SUCCESS>(request(client, data::req::SubscribeAnswer{sub, {data::SdpType::Answer, "v=0"}}));
  EXPECT_EQ(expect<data::StreamPaused>(request(client, data::req::PauseStream{sub, "cam-7"}))
                .publisher_session_id.value,
            "cam-7");
  expect<data::StreamResumed>(request(client, data::req::ResumeStream{sub, "cam-7"}));
  EXPECT_EQ(expect<data::SubscribeOffer>(request(client, data::req::RestartIce{sub, std::nullopt}))
                .session_id.value,
            sub);

  // CHANGE_STREAM has no reply: the layer comes back in STREAM_UPDATED.
  data::OrvoReq change{data::req::ChangeStream{
      sub, {"cam-7", "bob", {data::SimulCastProfile{data::SpatialLayer::High}, std::nullopt}}}};
  ASSERT_TRUE(rt_.run([&] { return client.notify(change); }));
  auto updated = next_event(joined.stream);
  auto* stream = std::get_if<data::StreamUpdated>(&updated.kind);
  ASSERT_TRUE(stream) << updated.tag();
  EXPECT_EQ(stream->session_id.value, sub);
  EXPECT_EQ(stream->publisher.session_id.value, "cam-7");
  ASSERT_TRUE(stream->publisher.options.simulcast);
  EXPECT_EQ(stream->publisher.options.simulcast->profile, data::SpatialLayer::High);

  // ICE candidates are recorded, never answered.
  data::OrvoReq candidate{data::req::IceCandidate{sub, {"candidate:1 1 udp 1 1.2.3.4 5 typ host", 0, "0", "uf"}}};
  ASSERT_TRUE(rt_.run([&] { return client.notify(candidate); }));
  EXPECT_TRUE(server_->wait_request("ICE_CANDIDATE"));

  expect<data::Unsubscribed>(request(client, data::req::Unsubscribe{sub, "cam-7", std::nullopt}));
  expect<data::Unpublished>(request(client, data::req::Unpublish{pub}));
  expect<data::Left>(request(client, data::req::Leave{}));
}

TEST_F(SignalTest, ScriptedFaultsReplaceTheReplyForTheirCount) {
  using Kind = orvo::OrvoError::Kind;
  struct Case {
    const char* name;
    std::string kind;
    Reply reply;
    std::optional<Kind> error;    // else a reply of this tag
    std::string tag;
  } cases[] = {
      {"error", "PUBLISH", {Answer::Error, 4007}, Kind::ServerError, ""},
      {"wrong kind", "PUBLISH", {Answer::WrongKind}, std::nullopt, "LEFT"},
      {"wrong kind of leave", "LEAVE", {Answer::WrongKind}, std::nullopt, "CUSTOM_EVENT_ACK"},
      {"disconnected", "PUBLISH", {Answer::Disconnected}, Kind::NetworkError, ""},
      {"silence", "PUBLISH", {Answer::Silence}, Kind::RequestTimeout, ""},
      {"dropped", "PUBLISH", {Answer::Drop}, Kind::NetworkError, ""},
      {"plain success", "SUBSCRIBE_ANSWER", {Answer::Success}, std::nullopt, "S_U_C_C_E_S_S"},
  };
  // Short enough for the silent case to end soon, long enough that each
  // join's own reply, which load may hold up past 300 ms, never times out.
  auto t = timings();
  t.reply_timeout = 2s;
  int n = 0;
  for (const auto& c : cases) {
    auto joined = join("f" + std::to_string(n++), t);
    server_->set_reply(c.kind, c.reply, 1);
    data::OrvoReqContent content = data::req::Leave{};
    if (c.kind == "PUBLISH") content = publish();
    if (c.kind == "SUBSCRIBE_ANSWER") {
      content = data::req::SubscribeAnswer{"nobody-offered-this", {data::SdpType::Answer, "v=0"}};
    }
    auto reply = request(joined.client, content);
    if (c.error) {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().kind(), *c.error) << c.name << ": " << reply.error().display();
      if (*c.error == Kind::ServerError) {
        EXPECT_EQ(reply.error().server_error()->code(), 4007u);
      }
    } else {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().display();
      EXPECT_EQ(data::reply_tag(*reply), c.tag) << c.name;
    }
    // Only the next request was scripted.
    if (c.kind == "PUBLISH" && c.reply.answer != Answer::Drop) {
      expect<data::PublishAck>(request(joined.client, publish()));
    }
  }
}

TEST_F(SignalTest, UpgradesAreRefusedTheScriptedNumberOfTimes) {
  server_->refuse_upgrade(503, "busy", 2);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = try_join("u1", server_->url());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), orvo::OrvoError::Kind::ConnectFailed);
  }
  auto joined = try_join("u1", server_->url());
  ASSERT_TRUE(joined) << joined.error().display();
  EXPECT_EQ(server_->upgrades().size(), 3u);
  EXPECT_EQ(server_->connections(), 1u);
}

TEST_F(SignalTest, ApplicationPingsKeepASilentConnectionAlive) {
  auto t = timings();
  t.silence_timeout = 300ms;
  server_->set_ping_interval(60ms);
  auto joined = join("u1", t);
  // Well past the silence rule, every PING got its PONG.
  auto pong = server_->wait_request("PONG", 9);
  ASSERT_TRUE(pong);
  EXPECT_TRUE(json_member(*pong, "txid"));
  EXPECT_FALSE(server_->peer_closed(0));
  server_->set_ping_interval(0ms);
  expect<data::Left>(request(joined.client, data::req::Leave{}));
}

}  // namespace
}  // namespace pelora::tests::testing
