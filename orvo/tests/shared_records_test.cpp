/*
 * Tests reading the shared signalling records from JSON text through read_ok and expect_outcomes.
 * The records are publishers, talking publishers, media and publish options, subscribe options,
 * session descriptions, screen-share parameters and custom event data. Each record reads either
 * from an object keyed by wire names or from an array in field order. Some records let trailing
 * defaulted elements be left out, while others need every element. Unknown keys are skipped;
 * duplicate keys, wrong JSON types and wrongly cased names fail with the quoted message. Null is
 * accepted only by fields that are optional, not by fields that merely have a default.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvo/data/comm.h"
#include "orvo/tests/read_test_util.h"

namespace {

using namespace orvo;
using namespace orvo::data;
using orvo::testing::expect_outcomes;
using orvo::testing::read_ok;

// The expected record has an empty label and empty media and options. The four readings show that
// leaving those fields out, giving them empty, or using a shorter array all yield the same record.
TEST(Publisher, DefaultsForLabelMediaAndOptions) {
  const Publisher expected{PublisherId{"p1"}, PublisherType::Normal, UserId{"u1"}, "", {}, {}};
  EXPECT_EQ(read_ok<Publisher>(R"({"sessionId":"p1","publisherType":"normal","userId":"u1"})"),
            expected);
  // In array form the elements are session id, type and user id, so three elements stop just
  // before label.
  EXPECT_EQ(read_ok<Publisher>(R"(["p1","normal","u1"])"), expected);
  EXPECT_EQ(read_ok<Publisher>(R"(["p1","normal","u1",""])"), expected);
  EXPECT_EQ(read_ok<Publisher>(
                R"({"sessionId":"p1","publisherType":"normal","userId":"u1","label":"","media":{},"options":{}})"),
            expected);

  // Key order does not matter, and the unknown key x is skipped. label is read as plain text, so
  // the escaped JSON inside it arrives as an unparsed string.
  auto full = read_ok<Publisher>(
      R"({"options":{"simulcast":{"enable":true},"svc":{}},"media":{"video":{"mute":true}},)"
      R"("label":"{\"name\":\"n\"}","userId":"u2","publisherType":"screen","sessionId":"p2","x":1})");
  EXPECT_EQ(full.session_id.value, "p2");
  EXPECT_EQ(full.publisher_type, PublisherType::Screen);
  EXPECT_EQ(full.label, R"({"name":"n"})");
  // Only video is given, so audio keeps an empty Mute. Video is MediaConfig's first field.
  EXPECT_EQ(full.media, (MediaConfig{Mute{true}, Mute{}}));
  // svc given as an empty object still reads as a default Enable, because Enable's only field has
  // a default.
  EXPECT_EQ(full.options, (PublishOptions{SimulcastOption{true, std::nullopt}, Enable{}}));

  // Null is refused for label, for media's video and for options, which have defaults but are not
  // optional. A simulcast object without enable fails even when it has other keys. Variant names
  // are case-sensitive, and a repeated key fails even when it repeats the same value.
  expect_outcomes<Publisher>({
      {R"({"sessionId":"p","publisherType":"normal","userId":"u","label":null})",
       "invalid type: null, expected a string"},
      {R"({"sessionId":"p","publisherType":"normal","userId":"u","media":{"video":null}})",
       "invalid type: null, expected struct Mute"},
      {R"({"sessionId":"p","publisherType":"normal","userId":"u","options":null})",
       "invalid type: null, expected struct PublishOptions"},
      {R"({"sessionId":"p","publisherType":"normal","userId":"u","options":{"simulcast":{"reverseProfile":true}}})",
       "missing field `enable`"},
      {R"({"sessionId":"p","publisherType":"Normal","userId":"u"})",
       "unknown variant `Normal`, expected one of `normal`, `audio`, `screen`"},
      {R"({"sessionId":"p","publisherType":"normal","userId":"u","label":"a","label":"a"})",
       "duplicate field `label`"},
      {R"({"sessionId":1,"publisherType":"normal","userId":"u"})",
       "invalid type: integer `1`, expected a string"},
  });
}

// audio_level reads as a double, so integers, negatives and exponent forms all work. A quoted
// number or null does not read, and the field has no default; the array form needs all three
// elements.
TEST(TalkingPublisher, AudioLevelIsAnyNumber) {
  EXPECT_EQ(read_ok<TalkingPublisher>(R"({"userId":"u","sessionId":"s","audioLevel":3})").audio_level, 3.0);
  EXPECT_EQ(read_ok<TalkingPublisher>(R"(["u","s",-0.25])").audio_level, -0.25);
  EXPECT_EQ(read_ok<TalkingPublisher>(R"(["u","s",1e2])").audio_level, 100.0);
  expect_outcomes<TalkingPublisher>({
      {R"({"userId":"u","sessionId":"s","audioLevel":"0.5"})", "invalid type: string \"0.5\", expected f64"},
      {R"({"userId":"u","sessionId":"s","audioLevel":null})", "invalid type: null, expected f64"},
      {R"({"userId":"u","sessionId":"s"})", "missing field `audioLevel`"},
      {R"(["u","s"])", "invalid length 2, expected struct TalkingPublisher with 3 elements"},
  });
}

TEST(MediaConfig, BothMediaDefaultToNoState) {
  // An empty object, an empty array and a one-element array all give the default, so either array
  // element may be left out.
  EXPECT_EQ(read_ok<MediaConfig>("{}"), MediaConfig{});
  EXPECT_EQ(read_ok<MediaConfig>("[]"), MediaConfig{});
  EXPECT_EQ(read_ok<MediaConfig>("[{}]"), MediaConfig{});
  // mute: null reads as no state, the same as an empty Mute. The capitalised key Video does not
  // match and is skipped like any unknown key.
  EXPECT_EQ(read_ok<MediaConfig>(R"({"video":{"mute":null}})"), MediaConfig{});
  EXPECT_EQ(read_ok<MediaConfig>(R"({"Video":{"mute":true}})"), MediaConfig{});
  EXPECT_EQ(read_ok<MediaConfig>(R"({"video":{"mute":true}})"), (MediaConfig{Mute{true}, Mute{}}));
  // A Mute also reads from a one-element array, so the second element [true] means audio muted.
  EXPECT_EQ(read_ok<MediaConfig>(R"([{"mute":false},[true]])"), (MediaConfig{Mute{false}, Mute{true}}));
  // Null in place of a Mute is refused in array form too. More than two elements fail, with
  // wording that differs from the too-few message.
  expect_outcomes<MediaConfig>({
      {R"({"video":null})", "invalid type: null, expected struct Mute"},
      {R"([null])", "invalid type: null, expected struct Mute"},
      {R"([{},{},{}])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"audio":{},"audio":{}})", "duplicate field `audio`"},
      {"null", "invalid type: null, expected struct MediaConfig"},
  });
  // [null] is accepted because mute itself is optional. An empty array lacks the one required
  // element, and integers and strings are not taken as booleans.
  expect_outcomes<Mute>({
      {"[null]", "ok"},
      {R"({"mute":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"mute":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"[]", "invalid length 0, expected struct Mute with 1 element"},
      {"[true,true]", "invalid length 2, expected 1 element in sequence"},
  });
}

TEST(PublishOptions, BothOptionsOptional) {
  // Both options may be null or absent in object form, yet the array form needs exactly two
  // elements, as the failures below show.
  EXPECT_EQ(read_ok<PublishOptions>("{}"), PublishOptions{});
  EXPECT_EQ(read_ok<PublishOptions>(R"({"simulcast":null,"svc":null})"), PublishOptions{});
  EXPECT_EQ(read_ok<PublishOptions>("[null,null]"), PublishOptions{});
  // Unknown keys are skipped whatever their content, nested arrays and nulls included.
  EXPECT_EQ(read_ok<PublishOptions>(R"({"svc":{"enable":true},"extra":[1,{"x":null}]})"),
            read_ok<PublishOptions>(R"({"svc":{"enable":true}})"));
  expect_outcomes<PublishOptions>({
      {"[]", "invalid length 0, expected struct PublishOptions with 2 elements"},
      {"[null]", "invalid length 1, expected struct PublishOptions with 2 elements"},
      {"[null,null,null]", "invalid length 3, expected 2 elements in sequence"},
      {"null", "invalid type: null, expected struct PublishOptions"},
  });
  // Enable's single field falls back to its default when null.
  EXPECT_EQ(read_ok<Enable>(R"({"enable":true})"), Enable{true});
  EXPECT_EQ(read_ok<Enable>("[true]"), Enable{true});
  EXPECT_EQ(read_ok<Enable>(R"({"enable":null})"), Enable{});
  expect_outcomes<Enable>({
      {R"({"enable":1})", "invalid type: integer `1`, expected a boolean"},
      {"[]", "invalid length 0, expected struct Enable with 1 element"},
  });
  // Unlike Enable, SimulcastOption needs enable present, and its second field stays unset when not
  // given.
  EXPECT_EQ(read_ok<SimulcastOption>(R"({"enable":true})"), (SimulcastOption{true, std::nullopt}));
  expect_outcomes<SimulcastOption>({
      {"{}", "missing field `enable`"},
      {R"({"enable":1})", "invalid type: integer `1`, expected a boolean"},
  });
}

// Subscribe options are kept as given: the profile name maps to a SpatialLayer, and the layer
// number is stored with the record's other field unset.
TEST(SubscribeOptions, LayersAsReceived) {
  EXPECT_EQ(read_ok<SubscribeOptions>(R"({"simulcast":{"profile":"high"},"svc":{"spatialLayer":2}})"),
            (SubscribeOptions{SimulCastProfile{SpatialLayer::High}, SvcProfile{2, std::nullopt}}));
  EXPECT_EQ(read_ok<SubscribeOptions>("[null,null]"), SubscribeOptions{});
  expect_outcomes<SubscribeOptions>({
      {"[null]", "invalid length 1, expected struct SubscribeOptions with 2 elements"},
  });
  expect_outcomes<SimulCastProfile>({
      {R"({"profile":"HIGH"})", "unknown variant `HIGH`, expected one of `low`, `mid`, `high`"},
      {"{}", "missing field `profile`"},
  });
  // spatialLayer takes the full unsigned 32-bit range. One past it and negatives are refused, and
  // so is any floating number, even 2.0.
  EXPECT_EQ(read_ok<SvcProfile>(R"({"spatialLayer":4294967295})").spatial_layer, 4294967295u);
  expect_outcomes<SvcProfile>({
      {R"({"spatialLayer":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"spatialLayer":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"spatialLayer":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"spatialLayer":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"spatialLayer":"2"})", "invalid type: string \"2\", expected u32"},
  });
}

// sdp may be empty but must be present and must be a string.
TEST(SessionDescription, TypeAndSdpRequired) {
  EXPECT_EQ(read_ok<SessionDescription>(R"({"type":"offer","sdp":""})"),
            (SessionDescription{SdpType::Offer, ""}));
  EXPECT_EQ(read_ok<SessionDescription>(R"(["answer","x"])"),
            (SessionDescription{SdpType::Answer, "x"}));
  // type can also come as a map whose single key is the name.
  EXPECT_EQ(read_ok<SessionDescription>(R"({"type":{"answer":{}},"sdp":"v=0\r\n"})"),
            (SessionDescription{SdpType::Answer, "v=0\r\n"}));
  expect_outcomes<SessionDescription>({
      {R"({"type":"Offer","sdp":"x"})", "unknown variant `Offer`, expected `offer` or `answer`"},
      {R"({"type":"offer"})", "missing field `sdp`"},
      {R"({"type":"offer","sdp":null})", "invalid type: null, expected a string"},
      {R"({"sdp":"x","type":"offer","sdp":"x"})", "duplicate field `sdp`"},
      {R"(["answer"])", "invalid length 1, expected struct SessionDescription with 2 elements"},
      {R"({"type":0,"sdp":"x"})", "invalid type: integer `0`, expected string or map"},
  });
}

// rect may be absent or null in object form. The array form needs both elements, with null
// standing for no rectangle.
TEST(ScreenShare, RectangleOptionalAndUnsigned) {
  EXPECT_EQ(read_ok<ScreenShareParam>(R"({"publisherId":"p1"})"), (ScreenShareParam{PublisherId{"p1"}, {}}));
  EXPECT_EQ(read_ok<ScreenShareParam>(R"({"publisherId":"p1","rect":null})"),
            (ScreenShareParam{PublisherId{"p1"}, {}}));
  EXPECT_EQ(read_ok<ScreenShareParam>(R"(["p1",null])"), (ScreenShareParam{PublisherId{"p1"}, {}}));
  // Rectangle arrays run left, top, width, height.
  EXPECT_EQ(read_ok<ScreenShareParam>(R"(["p1",[1,2,3,4]])").rect, (Rectangle{1, 2, 3, 4}));
  expect_outcomes<ScreenShareParam>({
      {R"(["p1"])", "invalid length 1, expected struct ScreenShareParam with 2 elements"},
      {R"({"rect":null})", "missing field `publisherId`"},
  });
  // Each side is an unsigned 32-bit number. No side has a default, so a missing height or a
  // three-element array fails.
  EXPECT_EQ(read_ok<Rectangle>(R"({"left":4294967295,"top":0,"width":1,"height":2})").left, 4294967295u);
  expect_outcomes<Rectangle>({
      {R"({"left":-1,"top":0,"width":1,"height":2})", "invalid value: integer `-1`, expected u32"},
      {R"({"left":0,"top":0,"width":1.5,"height":2})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"left":0,"top":0,"width":1})", "missing field `height`"},
      {R"([0,0,1])", "invalid length 3, expected struct Rectangle with 4 elements"},
  });
}

// CustomEventData is chosen by its event tag, given either by name or by position. The rest of the
// object or array is then read as that variant's record.
TEST(CustomEventData, TaggedByItsOwnEvent) {
  using Data = CustomEventData;
  const Data reconnected{Data::Reconnected{}};
  const Data share{Data::ScreenShare{ScreenShareParam{PublisherId{"p"}, std::nullopt}}};
  // Reconnected has no fields, so it ignores extra keys such as publisherId.
  EXPECT_EQ(read_ok<Data>(R"({"event":"RECONNECTED","publisherId":"x"})"), reconnected);
  EXPECT_EQ(read_ok<Data>(R"(["RECONNECTED"])"), reconnected);
  // Position 0 stands for RECONNECTED, and position 1 for SCREEN_SHARE.
  EXPECT_EQ(read_ok<Data>(R"({"event":0})"), reconnected);
  EXPECT_EQ(read_ok<Data>(R"({"event":"SCREEN_SHARE","publisherId":"p"})"), share);
  // The tag need not be the object's first key.
  EXPECT_EQ(read_ok<Data>(R"({"publisherId":"p","event":1})"), share);
  // In array form the tag is the first element and the variant's fields follow it in order.
  EXPECT_EQ(read_ok<Data>(R"(["SCREEN_SHARE","p",null])"), share);
  EXPECT_EQ(read_ok<Data>(R"({"event":"SCREEN_SHARE","publisherId":"p","rect":[0,0,1920,1080]})"),
            (Data{Data::ScreenShare{ScreenShareParam{PublisherId{"p"}, Rectangle{0, 0, 1920, 1080}}}}));
  // After the tag a Reconnected takes no elements, so one extra element is one too many. A bare
  // string cannot hold the tag, and an empty array has no tag to read. Position 2 is out of range
  // for the two variants, and a boolean is no tag at all.
  expect_outcomes<Data>({
      {R"(["RECONNECTED",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"event":"SCREEN_SHARE"})", "missing field `publisherId`"},
      {R"({"event":"screen_share"})", "unknown variant `screen_share`, expected `RECONNECTED` or `SCREEN_SHARE`"},
      {R"({"event":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"event":false})", "invalid type: boolean `false`, expected variant identifier"},
      {R"({"publisherId":"p"})", "missing field `event`"},
      {R"("RECONNECTED")", "invalid type: string \"RECONNECTED\", expected internally tagged enum CustomEventData"},
      {R"([])", "missing field `event`"},
  });
}

}  // namespace
