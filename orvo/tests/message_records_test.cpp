// The reply and event record readers on their own, where the error that a
// classification drops names what went wrong.
#include <gtest/gtest.h>

#include "orvo/data/event.h"
#include "orvo/data/resp.h"
#include "orvo/tests/read_test_util.h"

namespace {

using namespace orvo::data;
using orvo::testing::expect_outcomes;
using orvo::testing::read_ok;

// Each case pairs an input with its exact error text. These texts use one fixed vocabulary
// (missing field, invalid type, invalid value, invalid length, duplicate field, unknown variant)
// and quote the field or record name.
TEST(ReplyRecords, ErrorsNameTheField) {
  // roomToken is declared first, so it is the one named even when the other two fields are
  // present; in the array form the three strings fill the fields by position.
  expect_outcomes<Unsubscribed>({
      {R"({"userId":"u","sessionId":"s"})", "missing field `roomToken`"},
      {R"({})", "missing field `roomToken`"},
      {R"(["rt","u","s"])", "ok"},
  });
  // The array form reads with two or three elements, so the third field is defaulted, yet a null
  // given for it is still read as a value and fails. One element reports the struct's full count
  // of 3; four elements report the sequence count, since that is checked after the fields are
  // read.
  expect_outcomes<PublishAck>({
      {R"({"sessionId":"s","options":{}})", "missing field `media`"},
      {R"({"sessionId":"s","media":{},"options":null})",
       "invalid type: null, expected struct PublishOptions"},
      {R"(["s1",{}])", "ok"},
      {R"(["s1",{},{}])", "ok"},
      {R"(["s1"])", "invalid length 1, expected struct PublishAck with 3 elements"},
      {R"(["s1",{},{},{}])", "invalid length 4, expected 3 elements in sequence"},
  });
  // code is a u32, and 4294967295 is the largest accepted value. One more, a negative, a fraction
  // and a numeric string each fail with their own wording, and a bare integer is not a record at
  // all.
  expect_outcomes<Error>({
      {R"({"code":4294967295,"reason":"r"})", "ok"},
      {R"({"code":4294967296,"reason":"r"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"code":-1,"reason":"r"})", "invalid value: integer `-1`, expected u32"},
      {R"({"code":4000.5,"reason":"r"})", "invalid type: floating point `4000.5`, expected u32"},
      {R"({"code":"4000","reason":"r"})", "invalid type: string \"4000\", expected u32"},
      {R"({"code":1,"reason":null})", "invalid type: null, expected a string"},
      {R"({})", "missing field `code`"},
      {R"([4001,"x"])", "ok"},
      {R"([4001])", "invalid length 1, expected struct Error with 2 elements"},
      {R"([4001,"x",1])", "invalid length 3, expected 2 elements in sequence"},
      {"7", "invalid type: integer `7`, expected struct Error"},
  });
  // A one-field struct uses the singular "1 element" in both length errors.
  expect_outcomes<RecoveredSession>({
      {R"(["s1"])", "ok"},
      {R"([])", "invalid length 0, expected struct RecoveredSession with 1 element"},
      {R"(["s1","s2"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"sessionId":1})", "invalid type: integer `1`, expected a string"},
  });
  // subscriberType accepts only normal, audio and screen. In the array form the nested session
  // description may itself be an array, ["answer",""].
  expect_outcomes<SubscribeOffer>({
      {R"({"userId":"u","sessionId":"s","subscriberType":"video","sessionDescription":{"type":"offer","sdp":""}})",
       "unknown variant `video`, expected one of `normal`, `audio`, `screen`"},
      {R"(["u","s","screen",["answer",""]])", "ok"},
      {R"(["u","s","screen"])", "invalid length 3, expected struct SubscribeOffer with 4 elements"},
  });
  // A repeated key is rejected even when both values are equal.
  expect_outcomes<Left>({
      {R"({"userId":"u","userId":"u"})", "duplicate field `userId`"},
      {R"([])", "invalid length 0, expected struct Left with 1 element"},
  });
}

// Joined reads the same way in object and array form; its last field, rule, is a record of two
// codec lists.
TEST(ReplyRecords, JoinedAndRecovered) {
  // The rule member is spliced into several object texts below, so it is kept as one string.
  const std::string rule = R"("rule":{"videoCodecs":[],"audioCodecs":[]})";
  auto joined =
      read_ok<Joined>(R"({"userId":"u","role":"","clientStatus":"JOINED","publishers":[],)"
                      R"("clients":[],"talkingPublishers":[],)" +
                      rule + "}");
  EXPECT_EQ(joined, (Joined{UserId{"u"}, "", ClientStatus::Joined, {}, {}, {}, {}}));
  // The seventh element, [[],["opus"]], is a Rule in array form that fills videoCodecs and then
  // audioCodecs.
  EXPECT_EQ(read_ok<Joined>(R"(["u","r","WAIT",[],[],[],[[],["opus"]]])"),
            (Joined{UserId{"u"}, "r", ClientStatus::Wait, {}, {}, {}, Rule{{}, {"opus"}}}));
  // talkingPublishers is a list and rejects null, and rule is required, so leaving it out of the
  // object form names it.
  expect_outcomes<Joined>({
      {R"(["u","r","WAIT",[],[],[]])", "invalid length 6, expected struct Joined with 7 elements"},
      {R"(["u","r","WAIT",[],[],[],[[],[]],1])",
       "invalid length 8, expected 7 elements in sequence"},
      {R"({"userId":"u","role":"","clientStatus":"JOINED","publishers":[],"clients":[],"talkingPublishers":null,)" +
           rule + "}",
       "invalid type: null, expected a sequence"},
      {R"({"userId":"u","role":"","clientStatus":"JOINED","publishers":[],"clients":[],"talkingPublishers":[]})",
       "missing field `rule`"},
  });
  // The entries of the sixth element need a label, so one object without it fails the whole
  // Recovered. The final [["s"]] reads as a list holding one record given in array form.
  expect_outcomes<Recovered>({
      {R"(["u","l","r","JOINED",[],[{"userId":"u","role":"","clientStatus":"WAIT"}],[],[]])",
       "missing field `label`"},
      {R"(["u","l","r","JOINED",[],[],[],[["s"]]])", "ok"},
  });
}

// data is tagged by "event", and names match case for case. A non-negative integer is taken as a
// variant index below 2, and any other type fails as not an identifier.
TEST(EventRecords, ErrorsNameTheField) {
  // An array given as data reports the missing tag when empty. Otherwise its first element is the
  // tag, and RECONNECTED has no fields, so one extra element is a length error against 0.
  expect_outcomes<CustomEvent>({
      {R"({})", "missing field `senderUserId`"},
      {R"({"senderUserId":"u","data":{"event":"screen_share"}})",
       "unknown variant `screen_share`, expected `RECONNECTED` or `SCREEN_SHARE`"},
      {R"({"senderUserId":"u","data":{"event":2}})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"senderUserId":"u","data":{"event":true}})",
       "invalid type: boolean `true`, expected variant identifier"},
      {R"({"senderUserId":"u","data":"x"})",
       "invalid type: string \"x\", expected internally tagged enum CustomEventData"},
      {R"({"senderUserId":"u","data":[]})", "missing field `event`"},
      {R"({"senderUserId":"u","data":["RECONNECTED",1]})",
       "invalid length 1, expected 0 elements in sequence"},
  });
  // The stream field in array form needs five elements, and layer names are lowercase only.
  expect_outcomes<SimulcastStat>({
      {R"({"sessionId":"s","stream":["video","0","p1","low"]})",
       "invalid length 4, expected struct SimulcastStatStream with 5 elements"},
      {R"({"sessionId":"s","stream":["video","0","p1","LOW",true]})",
       "unknown variant `LOW`, expected one of `low`, `mid`, `high`"},
  });
  // The one element is the publisher record itself, which here is in array form.
  expect_outcomes<PublisherJoined>({
      {R"([])", "invalid length 0, expected struct PublisherJoined with 1 element"},
      {R"([["p","normal","u"],1])", "invalid length 2, expected 1 element in sequence"},
  });
  expect_outcomes<PublisherLeft>({
      {R"({"publisher":{"sessionId":"p","userId":"u","publisherType":"audio"}})",
       "missing field `label`"},
  });
  // retryable must be a JSON boolean; 1 is not taken as true.
  expect_outcomes<Hangup>({
      {R"({"userId":"u","sessionId":"s","reason":"r","retryable":1})",
       "invalid type: integer `1`, expected a boolean"},
  });
  // A null where the list of layers goes fails, while the second field accepts the full unsigned
  // 64-bit range.
  expect_outcomes<PublisherSimulcastSubscription>({
      {R"(["e",1,"s",null,2])", "invalid type: null, expected a sequence"},
      {R"(["e",18446744073709551615,"s",["low","low"],0])", "ok"},
  });
}

}  // namespace
