/*
 * Checks the JSON writer's output byte for byte. It covers the low-level json::Writer calls that
 * append compact text to a caller's string, and the quoting of control and non-ASCII characters.
 * It also covers the serialize methods of the shared data records, which write members in a fixed
 * order and leave out those whose state is absent. The last test reads texts through the reader
 * helpers and writes them again, showing which inputs come back unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvo/data/comm.h"
#include "orvo/json/writer.h"
#include "orvo/tests/read_test_util.h"

namespace {

using namespace orvo;
using namespace orvo::data;

// Runs a record's own serialize against a fresh writer and returns the text it appended; member
// order and omissions come from the record, not from this helper.
template <class T>
std::string written(const T& record) {
  std::string out;
  json::Writer w(out);
  record.serialize(w);
  return out;
}

// The caller never writes separators: the writer puts in the commas and colons itself, including
// around the empty object and array nested in the list.
TEST(JsonWriter, CompactWithEscapedTexts) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("event");
  w.string("LEAVE");
  w.key("list");
  w.begin_array();
  // The largest 64-bit value must come out as plain digits, with no loss and no exponent.
  w.uint(18446744073709551615u);
  w.boolean(false);
  w.null();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("txid");
  w.string("");
  w.end_object();
  EXPECT_EQ(out, R"({"event":"LEAVE","list":[18446744073709551615,false,null,{},[]],"txid":""})");

  std::string text;
  json::append_quoted(text, "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f한");
  EXPECT_EQ(text, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f한\"");
}

TEST(SharedRecords, WriteInTableOrderLeavingOutWhatIsAbsent) {
  // A MediaConfig member is left out when its Mute holds no state, so the default record writes an
  // empty object. The first Mute is video, and video is written before audio.
  EXPECT_EQ(written(MediaConfig{}), "{}");
  EXPECT_EQ(written(MediaConfig{Mute{}, Mute{false}}), R"({"audio":{"mute":false}})");
  EXPECT_EQ(written(MediaConfig{Mute{true}, Mute{false}}),
            R"({"video":{"mute":true},"audio":{"mute":false}})");
  // A bare Mute still writes its key, as null; dropping a stateless Mute happens only in the
  // record that holds it.
  EXPECT_EQ(written(Mute{}), R"({"mute":null})");
  EXPECT_EQ(written(PublishOptions{}), "{}");
  // Unlike a stateless Mute, an Enable with no value is kept and writes "enable":null.
  EXPECT_EQ(written(PublishOptions{SimulcastOption{true, true}, Enable{}}),
            R"({"simulcast":{"enable":true,"reverseProfile":true},"svc":{"enable":null}})");
  // A missing reverseProfile is left out. In the two SvcProfile cases below, spatialLayer is
  // written as null when absent, while an absent temporalLayer is dropped.
  EXPECT_EQ(written(SimulcastOption{false, std::nullopt}), R"({"enable":false})");
  EXPECT_EQ(written(SubscribeOptions{}), "{}");
  EXPECT_EQ(written(SubscribeOptions{SimulCastProfile{SpatialLayer::High}, std::nullopt}),
            R"({"simulcast":{"profile":"high"}})");
  EXPECT_EQ(written(SubscribeOptions{std::nullopt, SvcProfile{std::nullopt, 2}}),
            R"({"svc":{"spatialLayer":null,"temporalLayer":2}})");
  EXPECT_EQ(written(SubscribeOptions{std::nullopt, SvcProfile{1, std::nullopt}}),
            R"({"svc":{"spatialLayer":1}})");
  EXPECT_EQ(written(SessionDescription{SdpType::Answer, "v=0\r\n"}),
            R"({"type":"answer","sdp":"v=0\r\n"})");
  EXPECT_EQ(written(IceCandidate{"candidate:1 1 udp 2122260223 10.0.0.1 54321 typ host", 0, "0", ""}),
            R"({"candidate":"candidate:1 1 udp 2122260223 10.0.0.1 54321 typ host","sdpMLineIndex":0,"sdpMid":"0","usernameFragment":""})");
  EXPECT_EQ(written(SvcEntry{1, "1", "L3T3"}), R"({"mindex":1,"mid":"1","svc":"L3T3"})");
  // The variant's tag is written first as "event", followed by that variant's members inline; an
  // absent rect writes null.
  EXPECT_EQ(written(CustomEventData{CustomEventData::Reconnected{}}), R"({"event":"RECONNECTED"})");
  EXPECT_EQ(written(CustomEventData{CustomEventData::ScreenShare{{PublisherId{"p"}, std::nullopt}}}),
            R"({"event":"SCREEN_SHARE","publisherId":"p","rect":null})");
  EXPECT_EQ(written(CustomEventData{CustomEventData::ScreenShare{{PublisherId{"p"}, Rectangle{0, 0, 1920, 1080}}}}),
            R"({"event":"SCREEN_SHARE","publisherId":"p","rect":{"left":0,"top":0,"width":1920,"height":1080}})");
}

// Reading then writing reproduces the three looped texts, but not every input. A medium given as
// an empty object or with a null mute reads into a stateless Mute and is dropped. An empty svc
// object reads into an Enable without a value and comes back as "enable":null.
TEST(SharedRecords, WhatReadsWritesBackTheSame) {
  for (const char* text : {R"({"video":{"mute":false}})", R"({"audio":{"mute":true}})", "{}"})
    EXPECT_EQ(written(orvo::testing::read_ok<MediaConfig>(text)), text);
  // A medium without state, however it came, is left out.
  EXPECT_EQ(written(orvo::testing::read_ok<MediaConfig>(R"({"video":{},"audio":{"mute":null}})")), "{}");
  EXPECT_EQ(written(orvo::testing::read_ok<PublishOptions>(R"({"svc":{}})")), R"({"svc":{"enable":null}})");
}

}  // namespace
