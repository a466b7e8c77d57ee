/*
 * Pins the exact wire text of every outgoing request. An OrvoReq wraps one req:: kind together
 * with session members: room token, user id and txid. to_json writes the kind's tag as "event",
 * then the kind's own members, then roomToken and userId only when not empty, and ends with txid,
 * which is written even when empty. The Label tests cover the client label: it is written as its
 * own JSON text, carried as a string member of Join and read back by Label::parse. A Publisher is
 * turned into a PeerPublication whose shape follows the publisher type.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvo/data/label.h"
#include "orvo/data/request.h"
#include "orvo/json/value.h"

namespace {

using namespace orvo::data;

// Room token and user id stay empty, so they are left out and every golden frame ends with the
// same txid.
OrvoReq with_txid(OrvoReqContent content, std::string txid) {
  OrvoReq r{std::move(content)};
  r.txid = std::move(txid);
  return r;
}

const SessionDescription kOffer{SdpType::Offer, "v=0\r\n"};

// One case: a request kind paired with the full text it must produce.
struct Golden {
  OrvoReqContent content;
  std::string_view json;
};

// One frame per request kind, with empty room token and user id.
TEST(RequestWriter, EveryKindInItsMemberOrder) {
  // Omissions differ by kind: PublishOffer drops an empty svc list, and Subscribe drops an absent
  // subscriberType, an empty publisher userId, absent options and an empty publishers list.
  // Unsubscribe drops an empty publisherSessionId, whereas PauseStream writes it empty, and
  // Publish writes an empty label and "options":{}.
  const Golden cases[] = {
      {req::Join{"tok", R"({"name":"a"})"},
       R"({"event":"JOIN","userToken":"tok","label":"{\"name\":\"a\"}","txid":"1"})"},
      {req::Recover{"tok"}, R"({"event":"RECOVER","userToken":"tok","txid":"1"})"},
      {req::IceCandidate{"s1", {"candidate:1", 0, "0", "uf"}},
       R"({"event":"ICE_CANDIDATE","sessionId":"s1","iceCandidate":{"candidate":"candidate:1",)"
       R"("sdpMLineIndex":0,"sdpMid":"0","usernameFragment":"uf"},"txid":"1"})"},
      {req::Publish{PublisherType::Audio, {Mute{}, Mute{false}}, {}, ""},
       R"({"event":"PUBLISH","publisherType":"audio","media":{"audio":{"mute":false}},"options":{},"label":"","txid":"1"})"},
      {req::PublishOffer{"s1", kOffer, {{1, "1", "L1T3"}}},
       R"({"event":"PUBLISH_OFFER","sessionId":"s1","sessionDescription":{"type":"offer","sdp":"v=0\r\n"},)"
       R"("svc":[{"mindex":1,"mid":"1","svc":"L1T3"}],"txid":"1"})"},
      {req::PublishOffer{"s1", kOffer, {}},
       R"({"event":"PUBLISH_OFFER","sessionId":"s1","sessionDescription":{"type":"offer","sdp":"v=0\r\n"},"txid":"1"})"},
      {req::Unpublish{"s1"}, R"({"event":"UNPUBLISH","sessionId":"s1","txid":"1"})"},
      {req::Subscribe{PublisherType::Normal,
                      {{"s1", "u1", SubscribeOptions{SimulCastProfile{SpatialLayer::High}, {}}}}},
       R"({"event":"SUBSCRIBE","subscriberType":"normal","publishers":[{"sessionId":"s1","userId":"u1",)"
       R"("options":{"simulcast":{"profile":"high"}}}],"txid":"1"})"},
      {req::Subscribe{std::nullopt, {{"s1", "", std::nullopt}}},
       R"({"event":"SUBSCRIBE","publishers":[{"sessionId":"s1"}],"txid":"1"})"},
      {req::Subscribe{PublisherType::Audio, {}},
       R"({"event":"SUBSCRIBE","subscriberType":"audio","txid":"1"})"},
      {req::SubscribeAnswer{"s1", {SdpType::Answer, "a"}},
       R"({"event":"SUBSCRIBE_ANSWER","sessionId":"s1","sessionDescription":{"type":"answer","sdp":"a"},"txid":"1"})"},
      {req::Unsubscribe{"s1", "", PublisherType::Audio},
       R"({"event":"UNSUBSCRIBE","sessionId":"s1","subscriberType":"audio","txid":"1"})"},
      {req::Unsubscribe{"s1", "p1", std::nullopt},
       R"({"event":"UNSUBSCRIBE","sessionId":"s1","publisherSessionId":"p1","txid":"1"})"},
      {req::RestartIce{"s1", std::nullopt},
       R"({"event":"RESTART_ICE","sessionId":"s1","txid":"1"})"},
      {req::RestartIce{"s1", kOffer},
       R"({"event":"RESTART_ICE","sessionId":"s1","sessionDescription":{"type":"offer","sdp":"v=0\r\n"},"txid":"1"})"},
      {req::Leave{}, R"({"event":"LEAVE","txid":"1"})"},
      {req::ChangeStream{"s1", {"p1", "u1", SubscribeOptions{{}, SvcProfile{std::nullopt, 2}}}},
       R"({"event":"CHANGE_STREAM","sessionId":"s1","publisher":{"sessionId":"p1","userId":"u1",)"
       R"("options":{"svc":{"spatialLayer":null,"temporalLayer":2}}},"txid":"1"})"},
      {req::SendCustomEvent{{}, CustomEventData{CustomEventData::Reconnected{}}},
       R"({"event":"SEND_CUSTOM_EVENT","targetUserIds":[],"data":{"event":"RECONNECTED"},"txid":"1"})"},
      {req::SendCustomEvent{{"u1", "u2"},
                            CustomEventData{CustomEventData::ScreenShare{{PublisherId{"p"}, {}}}}},
       R"({"event":"SEND_CUSTOM_EVENT","targetUserIds":["u1","u2"],)"
       R"("data":{"event":"SCREEN_SHARE","publisherId":"p","rect":null},"txid":"1"})"},
      {req::PauseStream{"s1", ""},
       R"({"event":"PAUSE_STREAM","sessionId":"s1","publisherSessionId":"","txid":"1"})"},
      {req::ResumeStream{"s1", "p1"},
       R"({"event":"RESUME_STREAM","sessionId":"s1","publisherSessionId":"p1","txid":"1"})"},
      {req::MediaState{"s1", {Mute{true}, Mute{}}},
       R"({"event":"MEDIA_STATE","sessionId":"s1","media":{"video":{"mute":true}},"txid":"1"})"},
      {req::Pong{18446744073709551615u},
       R"({"event":"PONG","timeStamp":18446744073709551615,"txid":"1"})"},
  };
  for (const auto& c : cases) {
    // Every frame gets txid "1" so that all the expected texts end alike.
    const std::string text = with_txid(c.content, "1").to_json();
    EXPECT_EQ(text, c.json);
    // Every frame is one complete JSON value.
    EXPECT_TRUE(orvo::json::Document::parse_complete(text)) << text;
  }
}

// The session members come after the kind's own, in the order roomToken, userId, txid; empty ones
// are dropped except txid.
TEST(RequestWriter, SessionMembersComeLastAndOnlyWhenNotEmpty) {
  OrvoReq r{req::Leave{}};
  EXPECT_EQ(r.to_json(), R"({"event":"LEAVE","txid":""})");
  r.user_id = "u1";
  r.txid = "12";
  EXPECT_EQ(r.to_json(), R"({"event":"LEAVE","userId":"u1","txid":"12"})");
  r.room_token = "rt";
  EXPECT_EQ(r.to_json(), R"({"event":"LEAVE","roomToken":"rt","userId":"u1","txid":"12"})");

  // The constructor takes content, room token, user id and txid in that order, so the empty user
  // id is left out.
  OrvoReq pub{req::Unpublish{"s"}, "rt", "", "3"};
  std::string out = "prefix";
  // serialize appends to the given string, keeping the existing prefix.
  pub.serialize(out);
  EXPECT_EQ(out, R"(prefix{"event":"UNPUBLISH","sessionId":"s","roomToken":"rt","txid":"3"})");
}

// Session ids follow the writer's escaping rules. The case with a NUL byte gives an explicit
// length, since a plain literal would end at it.
TEST(RequestWriter, TextsAreEscapedExactly) {
  const struct {
    std::string_view session_id;
    std::string_view written;
  } cases[] = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a\tb\nc\rd\be\ff", R"("a\tb\nc\rd\be\ff")"},
      {std::string_view("\x1f\x01\0", 3), R"("\u001f\u0001\u0000")"},
      {"\x7f/", "\"\x7f/\""},
      {"\xed\x95\x9c", "\"\xed\x95\x9c\""},  // a Korean syllable, unescaped
  };
  for (const auto& c : cases) {
    OrvoReq r{req::Unpublish{std::string(c.session_id)}};
    EXPECT_EQ(r.to_json(),
              R"({"event":"UNPUBLISH","sessionId":)" + std::string(c.written) + R"(,"txid":""})");
  }
}

// The label carries quotes, backslashes, a newline, a control byte, and text that would close the
// object and add a userToken member if it went unescaped. The frame must parse into exactly four
// keys, and its label string must read back into an equal Label.
TEST(RequestWriter, HostileLabelRoundTripsAndAddsNoMembers) {
  const Label label{"Kim \"the\" \\boss\\\n\x01},\"userToken\":\"x", "c1", DeviceType::Windows,
                    std::nullopt};
  // The label's JSON text becomes a plain string member of Join, next to the user token.
  OrvoReq join{req::Join{"secret", label.to_json()}, "", "", "0"};
  const std::string frame = join.to_json();

  auto doc = orvo::json::Document::parse_complete(frame);
  ASSERT_TRUE(doc) << frame;
  std::vector<std::string> keys;
  std::string carried;
  // Keys are collected in document order, which also checks that no extra or repeated member
  // appeared.
  for (auto m : doc->root().members()) {
    keys.emplace_back(m.key);
    if (m.key == "label") carried = std::string(m.value.as_string());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "userToken", "label", "txid"}));
  auto back = Label::parse(carried);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, label);
}

// numSubstream is left out when absent but written when it is 0.
TEST(Label, WriterForms) {
  EXPECT_EQ((Label{"a", "b", DeviceType::Windows, std::nullopt}.to_json()),
            R"({"name":"a","clientId":"b","deviceType":"windows"})");
  EXPECT_EQ((Label{"a", "b", DeviceType::Unknown, 0}.to_json()),
            R"({"name":"a","clientId":"b","deviceType":"unknown","numSubstream":0})");
  // The label text is escaped once more inside a request.
  OrvoReq r{req::Join{"t", Label{"q\"", "b", DeviceType::Ios, 3}.to_json()}};
  // Escaping happens twice: q" becomes q\" inside the label text, and the request escapes that
  // again, giving q\\\" in the frame.
  EXPECT_EQ(r.to_json(),
            R"({"event":"JOIN","userToken":"t","label":"{\"name\":\"q\\\"\",\"clientId\":\"b\",)"
            R"(\"deviceType\":\"ios\",\"numSubstream\":3}","txid":""})");
}

// Label::parse accepts surrounding whitespace, unknown members, a null numSubstream and a
// four-element array. It rejects trailing text and empty input with the parser's position, and a
// null deviceType with a type error.
TEST(Label, ReaderRules) {
  const struct {
    std::string_view text;
    std::string_view outcome;  // "ok" or the error
  } cases[] = {
      {R"( {"name":"a","clientId":"b"} )", "ok"},
      {R"({"name":"a","clientId":"b","numSubstream":null})", "ok"},
      {R"({"name":"a","clientId":"b","extra":[1,{"x":2}]})", "ok"},
      {R"(["a","b","android",null])", "ok"},
      {R"({"clientId":"b"})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `clientId`"},
      {R"({"name":"a","name":"c","clientId":"b"})", "duplicate field `name`"},
      {R"({"name":"a","clientId":"b","numSubstream":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","clientId":"b","numSubstream":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","clientId":"b","numSubstream":1.0})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"name":"a","clientId":"b","deviceType":null})",
       "invalid type: null, expected a borrowed string"},
      {R"(["a","b","android"])", "invalid length 3, expected struct Label with 4 elements"},
      {R"({"name":"a","clientId":"b"} x)", "trailing characters at line 1 column 29"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = Label::parse(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().to_string(), c.outcome) << c.text;
  }
  // A missing deviceType reads as Unknown and a missing numSubstream as nullopt.
  EXPECT_EQ(*Label::parse(R"({"name":"a","clientId":"b"})"),
            (Label{"a", "b", DeviceType::Unknown, std::nullopt}));
  // Device names match in lowercase only; a name in another case reads as Unknown rather than
  // failing, while a known lowercase name is taken.
  EXPECT_EQ(Label::parse(R"({"name":"a","clientId":"b","deviceType":"Windows"})")->device_type,
            DeviceType::Unknown);
  EXPECT_EQ(Label::parse(R"({"name":"a","clientId":"b","deviceType":"polycom"})")->device_type,
            DeviceType::Polycom);
  EXPECT_EQ(*Label::parse(R"(["a","b","android",7])"), (Label{"a", "b", DeviceType::Android, 7}));
}

TEST(Label, PublisherBecomesPeerPublication) {
  const std::string label_text = R"({"name":"n","clientId":"c","deviceType":"macos"})";
  const Label label{"n", "c", DeviceType::Macos, std::nullopt};
  // Builds a Publisher with id p1 and user u1 from the given type, label text and media; the first
  // Mute is video and the second audio.
  auto publisher = [&](PublisherType type, std::string text, MediaConfig media) {
    return Publisher{PublisherId{"p1"}, type, UserId{"u1"}, std::move(text), media, {}};
  };

  // A normal publisher keeps the parsed label, and its fourth member is true here because the
  // video mute is false.
  EXPECT_EQ(Label::parse(publisher(PublisherType::Normal, label_text, {Mute{false}, Mute{}})),
            (PeerPublication{
                PeerPublication::Normal{UserId{"u1"}, PublisherId{"p1"}, label, true, 0}}));
  // A label text that does not read leaves the record without a label.
  for (std::string bad : {"", "not json", R"({"name":"n"})"}) {
    // With the video mute true, the fourth member becomes false, and each unreadable label text
    // gives nullopt rather than an error.
    auto normal = Label::parse(publisher(PublisherType::Normal, bad, {Mute{true}, Mute{}}));
    EXPECT_EQ(normal, (PeerPublication{PeerPublication::Normal{UserId{"u1"}, PublisherId{"p1"},
                                                               std::nullopt, false, 0}}))
        << bad;
  }
  // An audio publisher carries no label; its flag is true when the audio mute is false and false
  // when audio has no state.
  EXPECT_EQ(Label::parse(publisher(PublisherType::Audio, label_text, {Mute{}, Mute{false}})),
            (PeerPublication{PeerPublication::Audio{UserId{"u1"}, PublisherId{"p1"}, true}}));
  EXPECT_EQ(Label::parse(publisher(PublisherType::Audio, label_text, {Mute{false}, Mute{}})),
            (PeerPublication{PeerPublication::Audio{UserId{"u1"}, PublisherId{"p1"}, false}}));
  // A screen publisher keeps the parsed label and takes its remaining members from the media, as
  // the expected value lays them out.
  EXPECT_EQ(Label::parse(publisher(PublisherType::Screen, label_text, {Mute{false}, Mute{true}})),
            (PeerPublication{PeerPublication::Screen{UserId{"u1"}, PublisherId{"p1"}, label,
                                                     std::nullopt, false, true, 0}}));
}

}  // namespace
