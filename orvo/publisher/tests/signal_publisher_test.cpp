// The signalling side of a publication with a real client against the local
// wss server: the frames it sends, byte for byte where the form matters, and
// the state each reply leaves.
#include <gtest/gtest.h>

#include "orvo/publisher/signal_publisher.h"
#include "orvo/publisher/tests/publisher_fixture.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"

namespace orvo::publisher {
namespace {

using data::PublisherType;
using orvo::testing::PublisherTest;
using pelora::tests::Answer;
using pelora::tests::json_member;
using pelora::tests::Reply;
using namespace std::chrono_literals;

// An offer the server's model can answer.
std::string valid_offer() {
  // The offer text comes from mova_rtc's test control and is copied into a std::string before the
  // returned buffer is freed with the matching free call.
  char* text = mova_test_make_remote_offer(0, 1);
  std::string offer(text);
  mova_test_free_text(text);
  return offer;
}

// Each factory fixes one publisher type and its constructor arguments. Their effects show in the
// expected PUBLISH frames below: only camera's label carries numSubstream 3, and only screen's
// media lists both video and audio.
SignalPublisher camera(const OrvoClient& c) {
  return SignalPublisher(c, PublisherType::Normal, 3, std::nullopt, true);
}
SignalPublisher microphone(const OrvoClient& c) {
  return SignalPublisher(c, PublisherType::Audio, std::nullopt, true, std::nullopt);
}
SignalPublisher screen(const OrvoClient& c) {
  return SignalPublisher(c, PublisherType::Screen, 1, true, true);
}

class SignalPublisherTest : public PublisherTest {
 protected:
  template <class Op>
  auto run(Op op) {
    // Runs op on the fixture's runtime until it finishes and hands back its result.
    return rt_.run(std::move(op));
  }
  // PUBLISH on `p`, which must succeed; gives the new session id.
  std::string publish(SignalPublisher& p) {
    auto ack = run([&] { return p.publish(); });
    // A failed PUBLISH is recorded as a non-fatal failure, so the test goes on with an empty
    // session id.
    if (!ack) ADD_FAILURE() << ack.error().display();
    return ack ? ack->session_id.value : std::string();
  }
  static std::string state_name(const SignalPublisher& p) {
    // Indexed by the state variant's alternative index, so this order must match the order of the
    // variant's alternatives.
    constexpr const char* names[] = {"Idle", "Active", "UnpublishPending"};
    return names[p.state().index()];
  }
};

// The failing replies to a request and the error each gives.
struct Refusal {
  const char* what;
  Reply reply;
  OrvoError::Kind kind;
};
// An ERROR reply maps to ServerError, a reply of another event kind to UnknownProtocol, and a
// dropped connection to NetworkError. Only the ERROR entry carries a code, 4007, which
// AFailedPublishLeavesIdle checks.
const Refusal kRefusals[] = {
    {"ERROR", {Answer::Error, 4007, "no way"}, OrvoError::Kind::ServerError},
    {"another reply", {Answer::WrongKind}, OrvoError::Kind::UnknownProtocol},
    {"DISCONNECTED", {Answer::Disconnected}, OrvoError::Kind::NetworkError},
};

// The label is a JSON text nested inside a string member, so its quotes are escaped. The raw text
// starts after the label's opening brace, which the "label":"{ prefix below adds.
constexpr const char* kLabelCamera =
    R"(\"name\":\"Ann\",\"clientId\":\"u1\",\"deviceType\":\"windows\",\"numSubstream\":3})";
constexpr const char* kLabelPlain = R"(\"name\":\"Ann\",\"clientId\":\"u1\",\"deviceType\":\"windows\"})";

TEST_F(SignalPublisherTest, PublishSendsOneRequestWhoseFormFollowsTheTypeWishesAndVideoMode) {
  struct Case {
    const char* what;
    SignalPublisher (*make)(const OrvoClient&);
    bool svc;
    MuteFlag audio, video;  // wishes given before the PUBLISH
    std::string body;       // the frame between "event" and "roomToken"
  };
  const std::string camera_label = std::string(R"("label":"{)") + kLabelCamera + "\"";
  const std::string plain_label = std::string(R"("label":"{)") + kLabelPlain + "\"";
  // With session_flag false the options carry simulcast, and with it true they carry svc. The
  // media object lists only the entries of the publisher type, and a wish left unknown goes out as
  // muted.
  const std::vector<Case> cases = {
      {"camera, video wish unknown", camera, false, std::nullopt, std::nullopt,
       R"("publisherType":"normal","media":{"video":{"mute":true}},)"
       R"("options":{"simulcast":{"enable":true,"reverseProfile":true}},)" + camera_label},
      {"camera unmuted, svc", camera, true, std::nullopt, false,
       R"("publisherType":"normal","media":{"video":{"mute":false}},)"
       R"("options":{"svc":{"enable":true}},)" + camera_label},
      {"microphone unmuted", microphone, false, false, std::nullopt,
       R"("publisherType":"audio","media":{"audio":{"mute":false}},)"
       R"("options":{"simulcast":{"enable":false,"reverseProfile":true}},)" + plain_label},
      {"microphone as made, svc", microphone, true, true, std::nullopt,
       R"("publisherType":"audio","media":{"audio":{"mute":true}},)"
       R"("options":{"svc":{"enable":false}},)" + plain_label},
      {"screen, wishes unknown", screen, false, std::nullopt, std::nullopt,
       R"("publisherType":"screen","media":{"video":{"mute":true},"audio":{"mute":true}},)"
       R"("options":{"simulcast":{"enable":false,"reverseProfile":true}},)" + plain_label},
  };
  auto joined = join_as();
  // txids count up from 1 across the loop, one per PUBLISH, so no other request may be sent
  // between the cases.
  std::size_t txid = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // session_flag picks the svc or simulcast form. It is set before the publisher is made and
    // published.
    joined.client.session()->session_flag = c.svc;
    auto p = c.make(joined.client);
    // Wishes given while Idle are only stored; PUBLISH carries them.
    run([&] { return p.update_media_state(c.audio, c.video); });
    auto before = frames().size();
    auto ack = run([&] { return p.publish(); });
    ASSERT_TRUE(ack) << ack.error().display();
    auto sent = frames();
    // Wishes given while Idle send no MEDIA_STATE, so PUBLISH is the only new frame.
    ASSERT_EQ(sent.size(), before + 1) << "exactly one request, PUBLISH";
    EXPECT_EQ(sent.back(), R"({"event":"PUBLISH",)" + c.body +
                               R"(,"roomToken":"room-secret-4711","userId":"u1","txid":")" +
                               std::to_string(txid++) + "\"}");
    ASSERT_TRUE(p.is_active());
    EXPECT_EQ(p.publication()->session_id, ack->session_id.value);
    EXPECT_FALSE(p.publication()->media_state_unsent);
    EXPECT_EQ(ack->media, (data::MediaConfig{data::Mute{p.publication()->video},
                                             data::Mute{p.publication()->audio}}))
        << "the server's acknowledgement echoes what was sent";
  }
}

TEST_F(SignalPublisherTest, TheServersAcknowledgementIsReturnedAndWhatWasSentIsKept) {
  auto joined = join_as();
  auto p = screen(joined.client);
  // Silence for one PUBLISH lets the test write its own acknowledgement, whose media differ from
  // what was sent.
  server_->set_reply("PUBLISH", {Answer::Silence}, 1);
  auto running = rt_.spawn([&] { return p.publish(); });
  auto request = server_->wait_request("PUBLISH");
  ASSERT_TRUE(request);
  server_->send(R"({"event":"PUBLISH_ACK","sessionId":"pub-x","media":{"audio":{"mute":false}},)"
                R"("options":{"svc":{"enable":true}},"txid":")" + *json_member(*request, "txid") + "\"}");
  auto ack = running.get();
  ASSERT_TRUE(ack) << ack.error().display();
  // The returned ack holds the server's media (no video entry, audio unmuted) and its svc option.
  // The publication still keeps the muted values the screen publisher sent.
  EXPECT_EQ(ack->media, (data::MediaConfig{data::Mute{}, data::Mute{false}}));
  EXPECT_EQ(ack->options.svc, data::Enable{true});
  ASSERT_TRUE(p.is_active());
  EXPECT_EQ(p.publication()->session_id, "pub-x");
  EXPECT_EQ(p.publication()->audio, MuteFlag{true});
  EXPECT_EQ(p.publication()->video, MuteFlag{true});
}

TEST_F(SignalPublisherTest, ADisplayNameWithQuotesBackslashesAndLineBreaksStaysOneText) {
  // The name mixes quotes, backslashes, a newline and text shaped like extra label members.
  // Parsing the label back must give the same name and no numSubstream, which shows that none of
  // it leaked out as label members.
  const std::string name = "A\"n\\n\n\",\"numSubstream\":9,\"x\":\"";
  auto joined = join_as(name);
  auto p = screen(joined.client);
  publish(p);
  auto label_text = json_member(frames("PUBLISH").at(0), "label");
  ASSERT_TRUE(label_text);
  auto label = data::Label::parse(*label_text);
  ASSERT_TRUE(label) << *label_text;
  EXPECT_EQ(label->name, name);
  EXPECT_EQ(label->client_id, "u1");
  EXPECT_EQ(label->num_substream, std::nullopt);
}

TEST_F(SignalPublisherTest, TheOldPublicationIsRetiredFirstAndOnlyANetworkFailureStopsThePublish) {
  struct Case {
    const char* what;
    Reply unpublished;
    std::string warning;  // "" when none
  };
  // Every outcome other than UNPUBLISHED and a network failure gives one warning and lets the new
  // PUBLISH go on. This includes silence until the reply timeout.
  const std::vector<Case> cases = {
      {"UNPUBLISHED", {}, ""},
      {"ERROR", {Answer::Error, 4005, "No Such Session"},
       "WARN orvo::publisher drop old publisher, non-network error: "},
      {"another reply", {Answer::WrongKind}, "WARN orvo::publisher drop old publisher, non-network error: "},
      {"silence", {Answer::Silence}, "WARN orvo::publisher drop old publisher, non-network error: "},
  };
  auto t = timings();
  // A short reply timeout keeps the silence case quick.
  t.reply_timeout = 300ms;
  auto joined = join_as("Ann", t);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = camera(joined.client);
    auto old_id = publish(p);
    // The scripted reply covers one UNPUBLISH: the one the second publish sends before its
    // PUBLISH.
    server_->set_reply("UNPUBLISH", c.unpublished, 1);
    auto before = frames().size();
    auto new_id = publish(p);
    auto sent = frames();
    // Two new frames: UNPUBLISH of the old session id, then PUBLISH.
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(json_member(sent[before], "event"), "UNPUBLISH");
    EXPECT_EQ(json_member(sent[before], "sessionId"), old_id);
    EXPECT_EQ(json_member(sent[before + 1], "event"), "PUBLISH");
    EXPECT_EQ(p.publication()->session_id, new_id);
    auto warnings = publisher_logs();
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
    }
    // Cleared so that the next case counts only its own warnings.
    logs_.clear();
  }
}

TEST_F(SignalPublisherTest, ANetworkFailureOfUnpublishKeepsItPendingUntilTheRecoveredClientSendsIt) {
  auto joined = join_as();
  auto p = camera(joined.client);
  auto old_id = publish(p);
  // Two disconnects: one for the UNPUBLISH sent by this publish, and one for the retried UNPUBLISH
  // of the next call.
  server_->set_reply("UNPUBLISH", {Answer::Disconnected}, 2);
  auto failed = run([&] { return p.publish(); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), OrvoError::Kind::NetworkError);
  // A network failure keeps the old session id stored and leaves the publisher in
  // UnpublishPending.
  EXPECT_EQ(state_name(p), "UnpublishPending");
  EXPECT_EQ(p.publication()->session_id, old_id);
  // Started from UnpublishPending: the old id again, and no PUBLISH.
  EXPECT_FALSE(run([&] { return p.publish(); }));
  EXPECT_EQ(kinds(), (std::vector<std::string>{"PUBLISH", "UNPUBLISH", "UNPUBLISH"}));
  EXPECT_EQ(json_member(frames("UNPUBLISH").at(1), "sessionId"), old_id);

  // After recover, set_client sends the pending UNPUBLISH on the recovered connection and returns
  // the publisher to Idle. frames_of(1) reads that second server connection.
  auto recovered = joined.client.clone();
  auto stream = run([&] { return recovered.recover(); });
  ASSERT_TRUE(stream) << stream.error().display();
  run([&] { return p.set_client(recovered); });
  EXPECT_EQ(state_name(p), "Idle");
  auto on_new = server_->frames_of(1);
  ASSERT_FALSE(on_new.empty());
  EXPECT_EQ(json_member(on_new.back(), "event"), "UNPUBLISH");
  EXPECT_EQ(json_member(on_new.back(), "sessionId"), old_id);
  // The network failures above left no publisher log lines.
  EXPECT_TRUE(publisher_logs().empty());
}

TEST_F(SignalPublisherTest, SetClientMovesAnActivePublicationWithoutARequest) {
  auto first = join_as();
  auto second = join_as();
  auto p = camera(first.client);
  auto id = publish(p);
  auto before = server_->frames().size();
  run([&] { return p.set_client(second.client); });
  // Moving an Active publication to another client sends no frame on any connection.
  EXPECT_EQ(server_->frames().size(), before);
  ASSERT_TRUE(p.is_active());
  // Its next request goes through the new client's connection.
  run([&] { return p.update_media_state(std::nullopt, false); });
  // The second join opened the server's connection 1, so the MEDIA_STATE must appear there.
  auto on_second = server_->frames_of(1);
  EXPECT_EQ(json_member(on_second.back(), "event"), "MEDIA_STATE");
  EXPECT_EQ(json_member(on_second.back(), "sessionId"), id);
}

TEST_F(SignalPublisherTest, AFailedPublishLeavesIdle) {
  auto joined = join_as();
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.what);
    auto p = microphone(joined.client);
    server_->set_reply("PUBLISH", c.reply, 1);
    auto ack = run([&] { return p.publish(); });
    ASSERT_FALSE(ack);
    EXPECT_EQ(ack.error().kind(), c.kind);
    EXPECT_EQ(state_name(p), "Idle");
    if (c.kind == OrvoError::Kind::ServerError) {
      // Only the ERROR refusal carries a code, so server_error() is read only in that case.
      EXPECT_EQ(ack.error().server_error()->code(), 4007u);
    }
  }
  // A failed PUBLISH writes no publisher log line, whatever the refusal.
  EXPECT_TRUE(publisher_logs().empty());
}

TEST_F(SignalPublisherTest, OffersNeedAnActivePublicationOfTheirOwnVideoMode) {
  auto joined = join_as();
  auto p = camera(joined.client);
  const auto offer = valid_offer();
  // While Idle, all three offer calls fail with NoActivePublisher before any request is sent.
  auto idle = run([&] { return p.send_offer(offer); });
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().kind(), OrvoError::Kind::NoActivePublisher);
  EXPECT_EQ(run([&] { return p.send_svc_offer(offer, 0, "L3T3"); }).error().kind(),
            OrvoError::Kind::NoActivePublisher);
  EXPECT_EQ(run([&] { return p.restart_ice(offer); }).error().kind(),
            OrvoError::Kind::NoActivePublisher);

  auto id = publish(p);
  // In simulcast mode an svc offer is refused with UnknownProtocol, and with session_flag true a
  // plain offer is too. kinds() showing only PUBLISH proves neither reached the server.
  auto svc_in_simulcast = run([&] { return p.send_svc_offer(offer, 0, "L3T3"); });
  ASSERT_FALSE(svc_in_simulcast);
  EXPECT_EQ(svc_in_simulcast.error().kind(), OrvoError::Kind::UnknownProtocol);
  joined.client.session()->session_flag = true;
  auto plain_in_svc = run([&] { return p.send_offer(offer); });
  ASSERT_FALSE(plain_in_svc);
  EXPECT_EQ(plain_in_svc.error().kind(), OrvoError::Kind::UnknownProtocol);
  EXPECT_TRUE(p.is_active()) << "a refusal changes nothing";
  EXPECT_EQ(kinds(), (std::vector<std::string>{"PUBLISH"}));

  // The svc entry in the frame carries this mindex together with mid "1".
  auto answer = run([&] { return p.send_svc_offer(offer, 1, "L3T3"); });
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->sdp_type, data::SdpType::Answer);
  auto sent = frames("PUBLISH_OFFER").at(0);
  EXPECT_TRUE(sent.starts_with(R"({"event":"PUBLISH_OFFER","sessionId":")" + id +
                               R"(","sessionDescription":{"type":"offer","sdp":")"))
      << sent;
  // The svc array sits after sessionDescription and before roomToken.
  EXPECT_NE(sent.find(R"("},"svc":[{"mindex":1,"mid":"1","svc":"L3T3"}],"roomToken")"),
            std::string::npos)
      << sent;

  // Back in simulcast mode a plain offer succeeds, and its frame has no svc member.
  joined.client.session()->session_flag = false;
  auto plain = run([&] { return p.send_offer(offer); });
  ASSERT_TRUE(plain);
  EXPECT_EQ(frames("PUBLISH_OFFER").at(1).find("\"svc\""), std::string::npos);
}

TEST_F(SignalPublisherTest, AFailedOfferLeavesIdleWithoutUnpublish) {
  auto joined = join_as();
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.what);
    auto p = camera(joined.client);
    publish(p);
    server_->set_reply("PUBLISH_OFFER", c.reply, 1);
    // Every refused offer drops the publication to Idle.
    auto answer = run([&] { return p.send_offer(valid_offer()); });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), c.kind);
    EXPECT_EQ(state_name(p), "Idle");
    auto before = frames().size();
    // unpublish from Idle succeeds and sends nothing.
    EXPECT_TRUE(run([&] { return p.unpublish(); }));
    EXPECT_EQ(frames().size(), before) << "nothing left to unpublish";
  }
}

TEST_F(SignalPublisherTest, RestartIceSendsTheOfferAndNoOutcomeChangesTheState) {
  auto joined = join_as();
  auto p = camera(joined.client);
  auto id = publish(p);
  const auto offer = valid_offer();
  auto answer = run([&] { return p.restart_ice(offer); });
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->sdp_type, data::SdpType::Answer);
  auto sent = frames("RESTART_ICE").at(0);
  EXPECT_EQ(json_member(sent, "sessionId"), id);
  EXPECT_EQ(json_member(sent, "sessionDescription.type"), "offer");
  EXPECT_EQ(json_member(sent, "sessionDescription.sdp"), offer);

  // Even a refused restart leaves the publication Active.
  server_->set_reply("RESTART_ICE", {Answer::Error, 4009}, 1);
  auto refused = run([&] { return p.restart_ice(offer); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), OrvoError::Kind::ServerError);
  EXPECT_TRUE(p.is_active());
}

TEST_F(SignalPublisherTest, MediaStateGoesOutOnlyWhenChangedOrUnacknowledged) {
  auto joined = join_as();
  auto p = camera(joined.client);
  auto id = publish(p);
  // Rereads the server's frames on each call, so every check sees the current count.
  auto media_states = [&] { return frames("MEDIA_STATE"); };

  run([&] { return p.update_media_state(std::nullopt, true); });
  // camera's PUBLISH already sent video muted, so the same value sends nothing.
  EXPECT_TRUE(media_states().empty()) << "what PUBLISH carried already";

  run([&] { return p.update_media_state(std::nullopt, false); });
  ASSERT_EQ(media_states().size(), 1u);
  // txid 2 follows PUBLISH's txid 1 on this connection.
  EXPECT_EQ(media_states()[0], R"({"event":"MEDIA_STATE","sessionId":")" + id +
                                   R"(","media":{"video":{"mute":false}},"roomToken":"room-secret-4711","userId":"u1","txid":"2"})");

  // A network failure is not logged; the resend carries the same state.
  server_->set_reply("MEDIA_STATE", {Answer::Disconnected}, 1);
  run([&] { return p.update_media_state(std::nullopt, true); });
  EXPECT_TRUE(p.publication()->media_state_unsent);
  EXPECT_TRUE(publisher_logs().empty());
  run([&] { return p.sync_media_state(); });
  EXPECT_FALSE(p.publication()->media_state_unsent);
  // Three frames: the first unmute, the request that met the disconnect, and the resend.
  ASSERT_EQ(media_states().size(), 3u);
  EXPECT_NE(media_states()[2].find(R"("media":{"video":{"mute":true}})"), std::string::npos);
  run([&] { return p.sync_media_state(); });
  EXPECT_EQ(media_states().size(), 3u) << "acknowledged: nothing to resend";

  // Any other failure is logged; an unacknowledged state goes out again
  // even when the same values are given.
  server_->set_reply("MEDIA_STATE", {Answer::Error, 4005, "No Such Session"}, 1);
  // A non-network failure writes one ERROR line with the error's display text and leaves the state
  // unacknowledged.
  run([&] { return p.update_media_state(std::nullopt, false); });
  EXPECT_EQ(publisher_logs(),
            (std::vector<std::string>{"ERROR orvo::publisher update_media_state failed! " +
                                      OrvoError::from_error_reply(4005, "No Such Session").display()}));
  run([&] { return p.update_media_state(std::nullopt, false); });
  // Five frames: the refused request and its repeat with the same value.
  EXPECT_EQ(media_states().size(), 5u);
  EXPECT_FALSE(p.publication()->media_state_unsent);
}

TEST_F(SignalPublisherTest, AMicrophoneMediaStateCarriesOnlyAudio) {
  auto joined = join_as();
  auto p = microphone(joined.client);
  publish(p);
  run([&] { return p.update_media_state(false, std::nullopt); });
  auto sent = frames("MEDIA_STATE");
  ASSERT_EQ(sent.size(), 1u);
  // A microphone's media object has only an audio entry.
  EXPECT_NE(sent[0].find(R"("media":{"audio":{"mute":false}},)"), std::string::npos) << sent[0];
}

TEST_F(SignalPublisherTest, RefreshingUnmutedVideoSendsMutedThenUnmuted) {
  auto joined = join_as();
  auto muted = screen(joined.client);
  publish(muted);
  // With video already muted, a refresh sends nothing and still succeeds.
  EXPECT_TRUE(run([&] { return muted.refresh_video_media_state(); }));
  EXPECT_TRUE(frames("MEDIA_STATE").empty());

  auto p = screen(joined.client);
  run([&] { return p.update_media_state(true, false); });
  publish(p);
  ASSERT_TRUE(run([&] { return p.refresh_video_media_state(); }));
  auto sent = frames("MEDIA_STATE");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find(R"("media":{"video":{"mute":true},"audio":{"mute":true}})"), std::string::npos);
  EXPECT_NE(sent[1].find(R"("media":{"video":{"mute":false},"audio":{"mute":true}})"), std::string::npos);
  EXPECT_EQ(p.publication()->video, MuteFlag{false}) << "the stored state never changes";

  // A failure of the first request ends it: no second one.
  server_->set_reply("MEDIA_STATE", {Answer::Error, 4000}, 1);
  auto failed = run([&] { return p.refresh_video_media_state(); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), OrvoError::Kind::ServerError);
  // The refused first request is the only new frame; the unmuted one never goes out.
  EXPECT_EQ(frames("MEDIA_STATE").size(), 3u);
}

}  // namespace
}  // namespace orvo::publisher
