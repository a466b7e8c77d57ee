/*
 * Feeds hand-written frames to OrvoR::from_text and checks what each becomes: a reply (OrvoResp),
 * a server event (OrvoEvents), a PING carried in OrvoInternalEvents, or an error. classify
 * flattens each result to one line of text, and reply_content and event_record extract a typed
 * record for field-by-field comparison. The cases walk every alternative of both variants in
 * declaration order. They also show the order in which the readings are tried, tags written as
 * names or as numeric positions, records in object or array form, member validation, and what text
 * may surround the value.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvo/data/frame.h"
#include "orvo/debug/records.h"

namespace {

using namespace orvo::data;

// What a frame classifies as: "reply <TAG> txid=<txid>", "event <TAG>",
// "ping <timeStamp>", or "error: <text>".
std::string classify(std::string_view text) {
  // r holds either the classified frame or an error, which is a JSON syntax error or the no-match
  // message.
  auto r = OrvoR::from_text(text);
  if (!r) return "error: " + r.error().to_string();
  if (const auto* reply = std::get_if<OrvoResp>(&r->value))
    return "reply " + std::string(reply_tag(reply->content)) + " txid=" + reply->txid;
  if (const auto* event = std::get_if<OrvoEvents>(&r->value))
    return "event " + std::string(event->tag());
  // Whatever is neither a reply nor an event is taken to be a Ping. If it is not, std::get throws
  // bad_variant_access and the test reports the exception.
  return "ping " +
         std::to_string(std::get<Ping>(std::get<OrvoInternalEvents>(r->value).kind).time_stamp);
}

// Frames that parse as JSON but fit no reading end with this text, behind the same "error: "
// prefix that classify adds.
const std::string kNoMatchError = "error: " + std::string(kNoMatch);

struct Case {
  std::string_view text;
  std::string_view outcome;
};

// Streaming the frame text on failure tells which of many cases broke.
void expect_classified(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(classify(c.text), c.outcome) << c.text;
}

// Parses a frame that must be a reply holding a T. A parse failure records a non-fatal failure and
// returns a default T, so the calling test continues to its later checks.
template <class T>
T reply_content(std::string_view text) {
  auto r = OrvoR::from_text(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  if (!r) return T{};
  const auto* reply = std::get_if<OrvoResp>(&r->value);
  EXPECT_TRUE(reply && std::holds_alternative<T>(reply->content)) << text;
  return reply ? std::get<T>(reply->content) : T{};
}

// The event counterpart of reply_content: the frame must be an OrvoEvents whose kind holds a T,
// and a parse failure yields a default T after recording the failure.
template <class T>
T event_record(std::string_view text) {
  auto r = OrvoR::from_text(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  if (!r) return T{};
  const auto* event = std::get_if<OrvoEvents>(&r->value);
  EXPECT_TRUE(event && std::holds_alternative<T>(event->kind)) << text;
  return event ? std::get<T>(event->kind) : T{};
}

// Used as the sessionDescription member of the SUBSCRIBE_OFFER case.
constexpr std::string_view kSdp = R"({"type":"offer","sdp":"v=0"})";

// One frame per reply kind; the debug text shows every member read.
TEST(FrameClassification, EveryReplyKind) {
  // Each case's txid equals its position, which is also the index of the expected OrvoRespContent
  // alternative. Several cases probe leniency: RECOVERED carries an unread "rule" member and gives
  // recoveredSessions in both object and one-element array form. PUBLISH_ACK omits options, which
  // read as defaults, and LEFT and DISCONNECTED carry members their records do not keep. The tag
  // S_U_C_C_E_S_S reads as SUCCESS.
  const struct {
    std::string text;
    std::string_view debug;
  } cases[] = {
      {R"({"txid":"0","event":"JOINED","userId":"u1","role":"HOST","clientStatus":"JOINED",)"
       R"("publishers":[{"sessionId":"p1","publisherType":"screen","userId":"u2"}],)"
       R"("clients":[{"userId":"u2","role":"r","clientStatus":"WAIT","label":"{}"}],)"
       R"("talkingPublishers":[{"userId":"u2","sessionId":"p1","audioLevel":3}],)"
       R"("rule":{"videoCodecs":["VP8","H264"],"audioCodecs":[]}})",
       R"(Joined(Joined { user_id: UserId("u1"), role: "HOST", client_status: Joined, )"
       R"(publishers: [Publisher { session_id: PublisherId("p1"), publisher_type: Screen, )"
       R"(user_id: UserId("u2"), label: "", media: MediaConfig { video: Mute { mute: None }, )"
       R"(audio: Mute { mute: None } }, options: PublishOptions { simulcast: None, svc: None } }], )"
       R"(clients: [JoinedClient { user_id: UserId("u2"), role: "r", client_status: Wait, label: "{}" }], )"
       R"(talking_publishers: [TalkingPublisher { user_id: UserId("u2"), session_id: PublisherId("p1"), )"
       R"(audio_level: 3.0 }], rule: Rule { video_codecs: ["VP8", "H264"], audio_codecs: [] } }))"},
      {R"({"txid":"1","event":"RECOVERED","userId":"u1","label":"l","role":"","clientStatus":"WAIT",)"
       R"("publishers":[],"clients":[],"talkingPublishers":[],"recoveredSessions":[{"sessionId":"s1"},["s2"]],"rule":7})",
       R"(Recovered(Recovered { user_id: UserId("u1"), label: "l", role: "", client_status: Wait, )"
       R"(publishers: [], clients: [], talking_publishers: [], recovered_sessions: )"
       R"([RecoveredSession { session_id: PublisherId("s1") }, RecoveredSession { session_id: PublisherId("s2") }] }))"},
      {R"({"txid":"2","event":"PUBLISH_ACK","sessionId":"s1","media":{"audio":{"mute":true}}})",
       R"(PublishAck(PublishAck { session_id: PublisherId("s1"), media: MediaConfig { video: Mute { mute: None }, )"
       R"(audio: Mute { mute: Some(true) } }, options: PublishOptions { simulcast: None, svc: None } }))"},
      {R"({"txid":"3","event":"PUBLISH_ANSWER","sessionDescription":{"type":"answer","sdp":"x"}})",
       R"(PublishAnswer(PublishAnswer { session_description: SessionDescription { sdp_type: Answer, sdp: "x" } }))"},
      {R"({"txid":"4","event":"UNPUBLISHED","userId":"u1","sessionId":"s1","publisherType":"screen"})",
       R"(Unpublished(Unpublished { user_id: UserId("u1"), session_id: PublisherId("s1"), publisher_type: Screen }))"},
      {R"({"txid":"5","event":"SUBSCRIBE_OFFER","userId":"u1","sessionId":"s1","subscriberType":"audio","sessionDescription":)" +
           std::string(kSdp) + "}",
       R"(SubscribeOffer(SubscribeOffer { user_id: UserId("u1"), session_id: PublisherId("s1"), )"
       R"(subscriber_type: Audio, session_description: SessionDescription { sdp_type: Offer, sdp: "v=0" } }))"},
      {R"({"txid":"6","event":"SUBSCRIBE_UPDATED","userId":"u1","sessionId":"s1"})",
       R"(SubscribeUpdated(SubscribeUpdated { user_id: UserId("u1"), session_id: PublisherId("s1") }))"},
      {R"({"txid":"7","event":"SUBSCRIBE_UPDATING","userId":"u1","sessionId":"s1"})",
       R"(SubscribeUpdating(SubscribeUpdating { user_id: UserId("u1"), session_id: PublisherId("s1") }))"},
      {R"({"txid":"8","event":"LEFT","userId":"u1","roomToken":"x"})",
       R"(Left(Left { user_id: UserId("u1") }))"},
      {R"({"txid":"9","event":"UNSUBSCRIBED","roomToken":"rt","userId":"u1","sessionId":"s1"})",
       R"(Unsubscribed(Unsubscribed { room_token: "***", user_id: UserId("u1"), session_id: PublisherId("s1") }))"},
      {R"({"txid":"10","event":"STREAM_PAUSED","userId":"u1","sessionId":"s1","publisherSessionId":"p1"})",
       R"(StreamPaused(StreamPaused { user_id: UserId("u1"), session_id: PublisherId("s1"), publisher_session_id: PublisherId("p1") }))"},
      {R"({"txid":"11","event":"STREAM_RESUMED","userId":"u1","sessionId":"s1","publisherSessionId":"p1"})",
       R"(StreamResumed(StreamResumed { user_id: UserId("u1"), session_id: PublisherId("s1"), publisher_session_id: PublisherId("p1") }))"},
      {R"({"txid":"12","event":"CUSTOM_EVENT_ACK","userId":"u1"})",
       R"(CustomEventAck(CustomEventAck { user_id: UserId("u1") }))"},
      {R"({"txid":"13","event":"MEDIA_STATE_ACK","userId":"u1","sessionId":"s1","media":{}})",
       R"(MediaStateAck(MediaStateAck { user_id: UserId("u1"), session_id: PublisherId("s1"), )"
       R"(media: MediaConfig { video: Mute { mute: None }, audio: Mute { mute: None } } }))"},
      {R"({"txid":"14","event":"ERROR","code":4011,"reason":"x"})",
       R"(Error(Error { code: 4011, reason: "x" }))"},
      {R"({"txid":"15","event":"DISCONNECTED","extra":[1]})", "Disconnected"},
      {R"({"event":"S_U_C_C_E_S_S","txid":"16"})", "SUCCESS"},
  };
  // position counts the cases read so far and is compared with both txid and variant index.
  std::size_t position = 0;
  for (const auto& c : cases) {
    auto r = OrvoR::from_text(c.text);
    // gtest streams the message only when the assertion fails, so r.error() is called only on a
    // failed result. ASSERT stops at the first bad frame, because every later position check would
    // be off by it.
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    const auto* reply = std::get_if<OrvoResp>(&r->value);
    ASSERT_TRUE(reply) << c.text;
    EXPECT_EQ(reply->txid, std::to_string(position));
    // A reordered or newly added alternative without a matching case fails here.
    EXPECT_EQ(reply->content.index(), position) << c.text;
    EXPECT_EQ(orvo::debug::debug_text(reply->content), c.debug);
    ++position;
  }
  // The case list must cover exactly as many alternatives as the variant has.
  EXPECT_EQ(position, std::variant_size_v<OrvoRespContent>);
}

// One frame per server event kind, and the PING.
TEST(FrameClassification, EveryEventKind) {
  // One frame per OrvoEvents::Kind alternative in declaration order, so ERROR is at position 0 and
  // KICKED at position 17, as the Tags test relies on. The frames probe edges that still read: the
  // largest 32-bit unsigned code and 64-bit unsigned timestamp, a label that is not JSON, repeated
  // simulcast profiles, records in array form, and KICKED as a bare one-element array. An integer
  // audioLevel reads into a floating member.
  const std::string_view frames[] = {
      R"({"event":"ERROR","code":4294967295,"reason":"r"})",
      R"({"event":"ROOM_OPEN"})",
      R"({"event":"ROOM_CLOSE","reason":1})",
      R"({"event":"CLIENT_JOINED","joinedUserId":"u","joinedUserRole":"PARTICIPANT","joinedUserLabel":"not json","clientStatus":"WAIT"})",
      R"({"event":"CLIENT_LEFT","leftUserId":"u","leftUserLabel":"","reason":"bye"})",
      R"({"event":"PUBLISHER_JOINED","publisher":{"sessionId":"p","publisherType":"normal","userId":"u"}})",
      R"({"event":"PUBLISHER_LEFT","publisher":{"sessionId":"p","userId":"u","label":"","publisherType":"audio","media":{}}})",
      R"({"event":"PUBLISHER_MEDIA_STATE","publisher":["p","u"],"media":{"video":{"mute":true}}})",
      R"({"event":"PUBLISHER_SIMULCAST_SUBSCRIPTION","eventId":"e","timestamp":18446744073709551615,"sessionId":"s","subscribedProfiles":["low","low"],"originTimestamp":0})",
      R"({"event":"MEDIA_RECEIVING","sessionId":"s","type":"anything","substream":4294967295,"receiving":false})",
      R"({"event":"PUBLISHED","sessionId":"p","label":"{\"name\":\"a\"}","publisherType":"screen"})",
      R"({"event":"SUBSCRIBED","sessionId":"s","subscriberType":"screen"})",
      R"({"event":"STREAM_UPDATED","sessionId":"s","publisher":{"userId":"u","sessionId":"p","label":"","publisherType":"normal","options":{}}})",
      R"({"event":"HANGUP","userId":"u","sessionId":"s","reason":"r","retryable":true})",
      R"({"event":"SIMULCAST_STAT","sessionId":"s","stream":["video","0","p1","low",true]})",
      R"({"event":"TALKING","publisher":{"userId":"u","sessionId":"p","audioLevel":3}})",
      R"({"event":"STOP_TALKING","publisher":["u","p",0.25]})",
      R"(["KICKED"])",
      R"({"event":"ROLE_CHANGED","appId":"a","userId":"u","from":"HOST","to":"AUDIENCE","label":"","status":"JOINED"})",
      R"({"event":"CUSTOM_EVENT","senderUserId":"u1","data":{"event":"SCREEN_SHARE","publisherId":"p1","rect":{"left":0,"top":0,"width":1920,"height":1080}}})",
  };
  std::size_t position = 0;
  for (std::string_view text : frames) {
    auto r = OrvoR::from_text(text);
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    const auto* event = std::get_if<OrvoEvents>(&r->value);
    ASSERT_TRUE(event) << text;
    // The event's variant index must equal its place in the list.
    EXPECT_EQ(event->kind.index(), position) << text;
    ++position;
  }
  // PING is not among the event kinds, so it is checked separately through classify.
  EXPECT_EQ(position, std::variant_size_v<OrvoEvents::Kind>);
  EXPECT_EQ(classify(R"({"event":"PING","timeStamp":1234})"), "ping 1234");
}

TEST(FrameClassification, EventRecordsHoldWhatWasSent) {
  // The numeric tag 0 is position 0 among the events, which is ERROR.
  EXPECT_EQ(event_record<ErrorEvent>(R"({"event":0,"code":4001,"reason":"x"})"),
            (ErrorEvent{4001, "x"}));
  // In array form the elements after the tag fill the record's members in order.
  EXPECT_EQ(event_record<ClientLeft>(R"(["CLIENT_LEFT","u","{}","r"])"),
            (ClientLeft{UserId{"u"}, "{}", "r"}));
  // The publisher pair in array form gives the session id first, then the user id.
  EXPECT_EQ(event_record<PublisherMediaState>(
                R"({"event":"PUBLISHER_MEDIA_STATE","publisher":["p","u"],"media":{}})"),
            (PublisherMediaState{{PublisherId{"p"}, UserId{"u"}}, {}}));
  // The two 64-bit timestamps land in separate members, and profile names map to SpatialLayer
  // values in order.
  EXPECT_EQ(
      event_record<PublisherSimulcastSubscription>(
          R"({"event":"PUBLISHER_SIMULCAST_SUBSCRIPTION","eventId":"e","timestamp":9,)"
          R"("sessionId":"s","subscribedProfiles":["low","mid"],"originTimestamp":8})"),
      (PublisherSimulcastSubscription{"e", 9, "s", {SpatialLayer::Low, SpatialLayer::Mid}, 8}));
  // The stream array fills the nested record positionally, including the trailing boolean.
  EXPECT_EQ(
      event_record<SimulcastStat>(
          R"({"event":"SIMULCAST_STAT","sessionId":"s","stream":["video","0","p1","low",true]})"),
      (SimulcastStat{PublisherId{"s"},
                     {MediaKind::Video, "0", PublisherId{"p1"}, SpatialLayer::Low, true}}));
  // The integer 12 reads into the floating audio level as 12.0.
  EXPECT_EQ(event_record<StopTalking>(R"({"event":"STOP_TALKING","publisher":["u","p",12]})"),
            (StopTalking{{UserId{"u"}, PublisherId{"p"}, 12.0}}));
  // The simulcast profile fills SubscribeOptions, and the absent svc member stays std::nullopt.
  EXPECT_EQ(
      event_record<StreamUpdated>(
          R"({"event":"STREAM_UPDATED","sessionId":"s","publisher":{"userId":"u","sessionId":"p",)"
          R"("label":"l","publisherType":"audio","options":{"simulcast":{"profile":"mid"}}}})"),
      (StreamUpdated{PublisherId{"s"},
                     {UserId{"u"}, PublisherId{"p"}, "l", PublisherType::Audio,
                      SubscribeOptions{SimulCastProfile{SpatialLayer::Mid}, std::nullopt}}}));
  // In object form the members may appear in any order, the tag included.
  EXPECT_EQ(
      event_record<RoleChanged>(
          R"({"status":"WAIT","label":"l","to":"HOST","from":"AUDIENCE","userId":"u","appId":"a","event":"ROLE_CHANGED"})"),
      (RoleChanged{"a", UserId{"u"}, Role::Audience, Role::Host, "l", ClientStatus::Wait}));
  // A null rect in the array form of the data gives a default Rectangle.
  EXPECT_EQ(
      event_record<CustomEvent>(
          R"({"event":"CUSTOM_EVENT","senderUserId":"u1","data":["SCREEN_SHARE","p1",null]})"),
      (CustomEvent{UserId{"u1"},
                   CustomEventData{CustomEventData::ScreenShare{{PublisherId{"p1"}, {}}}}}));
  EXPECT_EQ(event_record<CustomEvent>(
                R"({"event":"CUSTOM_EVENT","senderUserId":"u1","data":{"event":"SCREEN_SHARE",)"
                R"("publisherId":"p1","rect":{"left":1,"top":2,"width":3,"height":4}}})"),
            (CustomEvent{UserId{"u1"}, CustomEventData{CustomEventData::ScreenShare{
                                           {PublisherId{"p1"}, Rectangle{1, 2, 3, 4}}}}}));
}

// A reply is tried first, and it needs exactly one txid member holding a string. An event is tried
// next, and a PING last. A numeric, null or repeated txid disqualifies the reply reading: ERROR
// then still reads as an event, while a tag that is only a reply tag reads as nothing.
TEST(FrameClassification, ReplyThenEventThenPing) {
  expect_classified({
      // "txid" decides between the ERROR reply and the ERROR event.
      {R"({"txid":"3","event":"ERROR","code":4001,"reason":"x"})", "reply ERROR txid=3"},
      {R"({"event":"ERROR","code":4001,"reason":"x"})", "event ERROR"},
      {R"({"txid":3,"event":"ERROR","code":4001,"reason":"x"})", "event ERROR"},
      {R"({"txid":"3","txid":"4","event":"ERROR","code":4001,"reason":"x"})", "event ERROR"},
      // A reply tag without a readable "txid" is nothing else.
      {R"({"event":"LEFT","userId":"u1"})", kNoMatchError},
      {R"({"txid":12,"event":"LEFT","userId":"u1"})", kNoMatchError},
      {R"({"txid":null,"event":"LEFT","userId":"u1"})", kNoMatchError},
      {R"({"txid":"1","txid":"1","event":"LEFT","userId":"u1"})", kNoMatchError},
      {R"(["12","LEFT","u1"])", kNoMatchError},
      // An event or PING tag beside a "txid": the "txid" is ignored.
      {R"({"txid":"1","event":"CLIENT_LEFT","leftUserId":"u","leftUserLabel":"","reason":""})",
       "event CLIENT_LEFT"},
      {R"({"event":"PING","timeStamp":7,"txid":"9"})", "ping 7"},
      // A reply whose record does not read falls through; only ERROR has a
      // second chance as an event.
      {R"({"txid":"1","event":"ERROR","code":4001})", kNoMatchError},
      {R"({"txid":"1","event":"ERROR","code":4001,"reason":"x","reason":"y"})", kNoMatchError},
      {R"({"txid":"1","event":"JOINED","userId":"u","role":"","clientStatus":"JOINED",)"
       R"("publishers":[],"clients":[],"talkingPublishers":null,"rule":{"videoCodecs":[],"audioCodecs":[]}})",
       kNoMatchError},
      // Two "event" members fail every reading.
      {R"({"txid":"1","event":"LEFT","event":"LEFT","userId":"u"})", kNoMatchError},
      {R"({"event":"KICKED","event":"KICKED"})", kNoMatchError},
      {R"({"event":"PING","event":"PING","timeStamp":1})", kNoMatchError},
      {"[]", kNoMatchError},
      {"null", kNoMatchError},
      {"5", kNoMatchError},
      {R"({})", kNoMatchError},
  });
}

// Tag names match only in their exact upper-case spelling, and SUCCESS is spelled S_U_C_C_E_S_S on
// the wire. A numeric tag must be a non-negative integer written without a fraction, and it
// indexes the reply alternatives first (8 is LEFT, 16 is S_U_C_C_E_S_S), then the events (13 is
// HANGUP), so 20 is past the end of both. In object form a member the record lacks is ignored, as
// with "reason" beside KICKED, but in array form an extra element makes the frame unreadable. A
// PING array holds exactly one timestamp.
TEST(FrameClassification, Tags) {
  expect_classified({
      {R"({"txid":"1","event":"SUCCESS"})", kNoMatchError},
      {R"({"txid":"1","event":"s_u_c_c_e_s_s"})", kNoMatchError},
      {R"({"txid":"1","event":"left","userId":"u1"})", kNoMatchError},
      {R"({"txid":"1","event":8,"userId":"u1"})", "reply LEFT txid=1"},
      {R"({"txid":"1","event":16})", "reply S_U_C_C_E_S_S txid=1"},
      // 17 is no reply tag, but it is the position of KICKED among the events.
      {R"({"txid":"1","event":17})", "event KICKED"},
      {R"({"txid":"1","event":-1})", kNoMatchError},
      {R"({"txid":"1","event":8.0,"userId":"u1"})", kNoMatchError},
      {R"({"event":13,"userId":"u","sessionId":"s","reason":"r","retryable":false})",
       "event HANGUP"},
      {R"({"event":"hangup","userId":"u","sessionId":"s","reason":"r","retryable":false})",
       kNoMatchError},
      {R"({"event":20})", kNoMatchError},
      {R"({"event":17,"reason":"x"})", "event KICKED"},
      {R"([17])", "event KICKED"},
      {R"(["KICKED",1])", kNoMatchError},
      {R"(["ROOM_OPEN"])", "event ROOM_OPEN"},
      {R"({"timeStamp":5,"event":"PING"})", "ping 5"},
      {R"(["PING",42])", "ping 42"},
      // Position 0 is ERROR among the events (one element short), then PING.
      {R"([0,42])", "ping 42"},
      {R"(["PING"])", kNoMatchError},
      {R"(["PING",42,43])", kNoMatchError},
      {R"({"event":true})", kNoMatchError},
  });
}

// Every required member must be present with the exact key case and the expected JSON type.
// Numbers must be integers within the member's range: code rejects -1 and 4294967296, and rect
// members reject -1. Enum strings must match exactly, and ROLE_CHANGED rejects a role name outside
// the Role enum even though CLIENT_JOINED accepted it as joinedUserRole. PUBLISHER_LEFT needs
// label and media, fixed-length arrays must be complete, and a repeated member fails. CUSTOM_EVENT
// needs senderUserId and a known data tag, which may also be numeric, and a timeStamp may use the
// whole unsigned 64-bit range.
TEST(FrameClassification, EventMembers) {
  expect_classified({
      {R"({"event":"HANGUP","userId":"u","sessionId":"s","reason":"r"})", kNoMatchError},
      {R"({"event":"HANGUP","userId":"u","sessionId":"s","reason":"r","retryable":"true"})",
       kNoMatchError},
      {R"({"event":"HANGUP","UserId":"u","sessionId":"s","reason":"r","retryable":true})",
       kNoMatchError},
      {R"({"event":"ERROR","code":-1,"reason":"r"})", kNoMatchError},
      {R"({"event":"ERROR","code":4294967296,"reason":"r"})", kNoMatchError},
      {R"({"event":"ERROR","code":4001.0,"reason":"r"})", kNoMatchError},
      {R"({"event":"PUBLISHER_SIMULCAST_SUBSCRIPTION","eventId":"e","timestamp":1,"sessionId":"s",)"
       R"("subscribedProfiles":["LOW"],"originTimestamp":1})",
       kNoMatchError},
      {R"({"event":"MEDIA_RECEIVING","sessionId":"s","type":"t","substream":1.5,"receiving":true})",
       kNoMatchError},
      {R"({"event":"MEDIA_RECEIVING","sessionId":"s","type":"t","substream":1,"receiving":1})",
       kNoMatchError},
      {R"({"event":"SIMULCAST_STAT","sessionId":"s","stream":["data","0","p1","low",true]})",
       kNoMatchError},
      {R"({"event":"SIMULCAST_STAT","sessionId":"s","stream":["video","0","p1","low"]})",
       kNoMatchError},
      {R"({"event":"ROLE_CHANGED","appId":"a","userId":"u","from":"PARTICIPANT","to":"HOST","label":"","status":"JOINED"})",
       kNoMatchError},
      {R"({"event":"PUBLISHER_LEFT","publisher":{"sessionId":"p","userId":"u","publisherType":"audio"}})",
       kNoMatchError},
      {R"({"event":"PUBLISHER_MEDIA_STATE","publisher":{"sessionId":"p","userId":"u"},"media":null})",
       kNoMatchError},
      {R"({"event":"TALKING","publisher":{"userId":"u","sessionId":"p"}})", kNoMatchError},
      {R"({"event":"TALKING","publisher":{"userId":"u","sessionId":"p","audioLevel":1},"publisher":{"userId":"u","sessionId":"p","audioLevel":1}})",
       kNoMatchError},
      {R"({"event":"CUSTOM_EVENT","senderUserId":"u","data":{"event":"screen_share"}})",
       kNoMatchError},
      {R"({"event":"CUSTOM_EVENT","senderUserId":"u","data":{"publisherId":"p1"}})", kNoMatchError},
      {R"({"event":"CUSTOM_EVENT","senderUserId":"u","data":null})", kNoMatchError},
      {R"({"event":"CUSTOM_EVENT","data":{"event":"RECONNECTED"}})", kNoMatchError},
      {R"({"event":"CUSTOM_EVENT","senderUserId":"u","data":["RECONNECTED",1]})", kNoMatchError},
      {R"({"event":"CUSTOM_EVENT","senderUserId":"u","data":["SCREEN_SHARE","p1"]})",
       kNoMatchError},
      {R"({"event":"CUSTOM_EVENT","senderUserId":"u","data":{"event":"SCREEN_SHARE","publisherId":"p","rect":{"left":-1,"top":0,"width":1,"height":1}}})",
       kNoMatchError},
      {R"({"event":"CUSTOM_EVENT","senderUserId":"u","data":{"event":"RECONNECTED","publisherId":"p1"}})",
       "event CUSTOM_EVENT"},
      {R"({"event":"CUSTOM_EVENT","senderUserId":"u","data":[1,"p1",null]})", "event CUSTOM_EVENT"},
      {R"({"event":"PING"})", kNoMatchError},
      {R"({"event":"PING","timeStamp":-5})", kNoMatchError},
      {R"({"event":"PING","timeStamp":5.0})", kNoMatchError},
      {R"({"event":"PING","timeStamp":"5"})", kNoMatchError},
      {R"({"event":"PING","timeStamp":1,"timeStamp":1})", kNoMatchError},
      {R"({"event":"PING","timeStamp":18446744073709551615})", "ping 18446744073709551615"},
  });
}

TEST(FrameClassification, ReplyMembers) {
  // A PUBLISH_ACK without an options member gets default PublishOptions.
  EXPECT_EQ(
      reply_content<PublishAck>(R"({"txid":"1","event":"PUBLISH_ACK","sessionId":"s","media":{}})")
          .options,
      PublishOptions{});
  // A zero code and an empty reason are still a complete Error record.
  EXPECT_EQ(reply_content<Error>(R"({"txid":"1","event":"ERROR","code":0,"reason":""})"),
            (Error{0, ""}));
  // An explicit null for optional options is rejected, while its absence is accepted. media,
  // roomToken and exact key case are required, and a repeated member fails. publisherType matches
  // only its lower-case spelling, and "video" is rejected as a subscriberType. An enum may also be
  // written as a one-member object with a null value, as {"audio":null}. A recovered session given
  // as an array must hold one id, and a joined client needs its label.
  expect_classified({
      {R"({"txid":"1","event":"PUBLISH_ACK","sessionId":"s","media":{},"options":null})",
       kNoMatchError},
      {R"({"txid":"1","event":"PUBLISH_ACK","sessionId":"s"})", kNoMatchError},
      {R"({"txid":"1","event":"ERROR","code":4000.5,"reason":"x"})", kNoMatchError},
      {R"({"txid":"1","event":"UNPUBLISHED","userId":"u","sessionId":"s","publisherType":"Screen"})",
       kNoMatchError},
      {R"({"txid":"1","event":"SUBSCRIBE_OFFER","userId":"u","sessionId":"s","subscriberType":{"audio":null},"sessionDescription":{"type":"answer","sdp":""}})",
       "reply SUBSCRIBE_OFFER txid=1"},
      {R"({"txid":"1","event":"SUBSCRIBE_OFFER","userId":"u","sessionId":"s","subscriberType":"video","sessionDescription":{"type":"offer","sdp":""}})",
       kNoMatchError},
      {R"({"txid":"1","event":"UNSUBSCRIBED","userId":"u","sessionId":"s"})", kNoMatchError},
      {R"({"txid":"1","event":"SUBSCRIBE_UPDATED","userId":"u","sessionid":"s"})", kNoMatchError},
      {R"({"txid":"1","event":"LEFT","userId":"u","userId":"u"})", kNoMatchError},
      {R"({"txid":"1","event":"RECOVERED","userId":"u","label":"","role":"","clientStatus":"JOINED",)"
       R"("publishers":[],"clients":[],"talkingPublishers":[],"recoveredSessions":[["s1","s2"]]})",
       kNoMatchError},
      {R"({"txid":"1","event":"JOINED","userId":"u","role":"","clientStatus":"JOINED","publishers":[],)"
       R"("clients":[{"userId":"u","role":"","clientStatus":"JOINED"}],"talkingPublishers":[],)"
       R"("rule":{"videoCodecs":[],"audioCodecs":[]}})",
       kNoMatchError},
      {R"({"txid":"1","event":"JOINED","userId":"u","role":"","clientStatus":"OPEN","publishers":[],)"
       R"("clients":[],"talkingPublishers":[],"rule":{"videoCodecs":[],"audioCodecs":[]}})",
       kNoMatchError},
  });
}

// Spaces, tabs, carriage returns and line feeds may surround the value. Other trailing text is
// reported only after the frame has been classified, and it is located by line and column.
TEST(FrameClassification, TextAroundTheValue) {
  expect_classified({
      {" \t\r\n{\"txid\":\"1\",\"event\":16} \r\n\t", "reply S_U_C_C_E_S_S txid=1"},
      {R"({"txid":"1","event":16} x)", "error: trailing characters at line 1 column 25"},
      {"{\"txid\":\"1\",\"event\":16}\n{}", "error: trailing characters at line 2 column 1"},
      // No match comes before the trailing test.
      {R"({"event":"JOINED"} x)", kNoMatchError},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"   ", "error: EOF while parsing a value at line 1 column 3"},
      {R"({"txid":"1","event":16)", "error: EOF while parsing an object at line 1 column 22"},
  });
  // 127 nested arrays parse and then match no reading. 128 stop in the parser, at the 128th
  // bracket, column 128.
  std::string deep(127, '[');
  deep += std::string(127, ']');
  EXPECT_EQ(classify(deep), kNoMatchError);
  std::string deeper(128, '[');
  deeper += std::string(128, ']');
  EXPECT_EQ(classify(deeper), "error: recursion limit exceeded at line 1 column 128");
}

}  // namespace
