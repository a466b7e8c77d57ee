// Reading whole statistics reports: which elements become entries, which
// are left out, and which texts lose the whole report with an Error record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mlog/tests/capture_log.h"
#include "webrtc/rtc_stats/rtc_stats.h"
#include "webrtc/tests/stats_fixture.h"

namespace webrtc {
namespace {

using namespace webrtc::testing;
using mlog::testing::CaptureLog;

// The entry that one element gives, or none; a lost report fails the test.
std::optional<RtcStats> read_one(const std::string& element) {
  // Drains earlier records, then requires the parse to log nothing: a dropped element is silent,
  // and only a lost report writes an Error record.
  CaptureLog::get().take();
  auto list = RtcStats::parse("[" + element + "]");
  EXPECT_TRUE(CaptureLog::get().take().empty()) << element;
  if (list.empty()) return std::nullopt;
  // One element can give at most one entry.
  EXPECT_EQ(list.size(), 1u);
  return list.front();
}

bool reads(const Members& m) { return read_one(object(m)).has_value(); }

template <class T>
T read_as(const Members& m) {
  auto e = read_one(object(m));
  if (!e) ADD_FAILURE() << object(m);
  return e ? std::get<T>(*e) : T{};
}
template <class U, class T>
T read_kind(const Members& m) {
  return std::get<T>(read_as<U>(m));
}

// Seven entries of the twelve elements are kept, in report order. Each one's variant index equals
// its place in the list: transport, candidate pair, media source, inbound, outbound, remote
// inbound, remote outbound. Codec, certificate, candidate and peer-connection elements are dropped
// without a record.
TEST(RtcStatsParse, KeepsTheSevenKindsInReportOrderAndDropsOthers) {
  CaptureLog::get().take();
  auto list = RtcStats::parse(report({
      R"({"type":"codec","id":"C1","mimeType":"audio/opus"})", object(kTransport),
      object(kCandidatePair), R"({"type":"certificate","id":"CF"})", object(kMediaSourceAudio),
      object(kInboundVideo), R"({"type":"local-candidate","id":"L1","port":1})",
      object(kOutboundVideo), object(kRemoteInbound), R"({"type":"peer-connection"})",
      object(kRemoteOutbound), R"({"type":"remote-candidate","id":"R1"})"}));
  ASSERT_EQ(list.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(list[i].index(), i);
  EXPECT_TRUE(std::holds_alternative<InboundRtpVideo>(std::get<InboundRtp>(list[3])));
  EXPECT_TRUE(std::holds_alternative<OutboundRtpVideo>(std::get<OutboundRtp>(list[4])));
  EXPECT_TRUE(CaptureLog::get().take().empty());
  // An empty array is an empty list, not an error.
  EXPECT_TRUE(RtcStats::parse("[]").empty());
  EXPECT_TRUE(CaptureLog::get().take().empty());
}

TEST(RtcStatsParse, TextsThatAreNotOneArrayLoseTheReport) {
  const std::pair<std::string, std::string> cases[] = {
      {"null", "invalid type: null, expected a sequence at line 1 column 1"},
      {" {}", "invalid type: map, expected a sequence at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[] []", "trailing characters at line 1 column 4"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"[{\"type\":\"transport\",\"id\":\"\\q\"}]", "invalid escape"},
      {"[\"\\ud800\"]", "lone leading surrogate in hex escape"},
  };
  // Each text loses the whole report with one Error record, which starts with the parser's message
  // and ends with "! " and the text itself.
  for (const auto& [text, error] : cases) {
    CaptureLog::get().take();
    EXPECT_TRUE(RtcStats::parse(text).empty()) << text;
    auto lines = CaptureLog::get().take();
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_EQ(lines[0].rfind("ERROR webrtc::rtc_stats parse stats failed " + error, 0), 0u)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("! " + text)) << lines[0];
  }
  // 127 levels read; the 128th loses the report.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  CaptureLog::get().take();
  EXPECT_TRUE(RtcStats::parse(nested(127)).empty());
  EXPECT_TRUE(CaptureLog::get().take().empty());
  RtcStats::parse(nested(128));
  auto lines = CaptureLog::get().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR webrtc::rtc_stats parse stats failed recursion limit exceeded", 0),
            0u);
}

TEST(RtcStatsParse, TheLoggedReportIsCutToFourKibAtACharacterBoundary) {
  // Candidate addresses and username fragments leave the machine with the
  // Error record: only the head of a long report goes with it.
  std::string text = "[\"" + std::string(4094, 'a') + "\xc3\xa9" + std::string(6000, 'b');
  CaptureLog::get().take();
  EXPECT_TRUE(RtcStats::parse(text).empty());
  auto lines = CaptureLog::get().take();
  ASSERT_EQ(lines.size(), 1u);
  // The shown text is whatever follows the first "! " in the record.
  std::string shown = lines[0].substr(lines[0].find("! ") + 2);
  EXPECT_EQ(shown, text.substr(0, 4096));  // the two-byte letter would end at 4097
  EXPECT_EQ(shown.size(), 4096u);
}

// The type is the element's tag string, matched case-sensitively, or the integer 0 for a
// transport. A quoted "0", 0.0, an out-of-range 7 and -1 are all rejected. Unknown members are
// ignored, whatever their values, even nested or null.
TEST(RtcStatsParse, TypeTags) {
  const std::pair<Members, bool> cases[] = {
      {kTransport, true},
      {with(kTransport, "type", "0"), true},
      {with(kTransport, "type", "\"Transport\""), false},
      {without(kTransport, "type"), false},
      {with(kTransport, "type", "7"), false},
      {with(kTransport, "type", "-1"), false},
      {with(kTransport, "type", "\"0\""), false},
      {with(kTransport, "type", "0.0"), false},
      {with(kTransport, "extra", "{\"a\":[1,null]}"), true},
      {with(kTransport, "nothing", "null"), true},
  };
  for (const auto& [m, ok] : cases) EXPECT_EQ(reads(m), ok) << object(m);
  // A repeated "type" member.
  EXPECT_FALSE(read_one(R"({"type":"candidate-pair","type":"candidate-pair"})"));
  // An element must be an object or an array form with a tag: an empty array and a bare number
  // give nothing.
  EXPECT_FALSE(read_one("[]"));
  EXPECT_FALSE(read_one("5"));
}

// The numeric kind tags follow different orders. For inbound, 0 is video and 1 is audio. For media
// source, 0 is audio, and for outbound, 1 is video.
TEST(RtcStatsParse, KindTagsAndTheirOrders) {
  EXPECT_TRUE((std::holds_alternative<InboundRtpVideo>(read_as<InboundRtp>(with(kInboundVideo, "kind", "0")))));
  EXPECT_TRUE((std::holds_alternative<InboundRtpAudio>(read_as<InboundRtp>(with(kInboundAudio, "kind", "1")))));
  EXPECT_TRUE((std::holds_alternative<MediaSourceAudio>(read_as<MediaSource>(with(kMediaSourceAudio, "kind", "0")))));
  EXPECT_TRUE((std::holds_alternative<OutboundRtpVideo>(read_as<OutboundRtp>(with(kOutboundVideo, "kind", "1")))));
  // Kind strings are matched case-sensitively, and inbound accepts neither "screen" nor 2.
  const std::pair<Members, bool> cases[] = {
      {without(kInboundAudio, "kind"), false},
      {with(kInboundAudio, "kind", "\"Audio\""), false},
      {with(kInboundVideo, "kind", "\"screen\""), false},
      {with(kInboundVideo, "kind", "2"), false},
      {with(kOutboundVideo, "kind", "\"Video\""), false},
      {with(kMediaSourceVideo, "kind", "null"), false},
      // "kind" may stand after the record's members.
      {with(without(kInboundAudio, "kind"), "kind", "\"audio\""), true},
  };
  for (const auto& [m, ok] : cases) EXPECT_EQ(reads(m), ok) << object(m);
  // A second kind member, even with the same value, loses the element.
  Members twice = kInboundAudio;
  twice.emplace_back("kind", "\"audio\"");
  EXPECT_FALSE(reads(twice));
}

TEST(RtcStatsParse, TransportAndCandidatePair) {
  auto t = read_as<Transport>(kTransport);
  EXPECT_EQ(t.ice_state, IceTransportState::Connected);
  EXPECT_EQ(t.selected_candidate_pair_id, "CP01");
  // A state may also be an object with one key naming the variant and a null or empty-object
  // value.
  EXPECT_EQ(read_as<Transport>(with(kTransport, "dtlsState", R"({"failed":null})")).dtls_state,
            DtlsState::Failed);
  EXPECT_EQ(read_as<Transport>(with(kTransport, "dtlsRole", "\"unknown\"")).dtls_role,
            DtlsRole::Unknown);
  // A transport needs its selected pair id, TLS version and SRTP cipher. Its byte counters must
  // fit in 32 bits, though a candidate pair's need not. Timestamps must be non-negative integers,
  // and member names are case-sensitive, so "ID" does not stand for "id".
  const std::pair<Members, bool> cases[] = {
      {without(kTransport, "selectedCandidatePairId"), false},
      {without(kTransport, "tlsVersion"), false},
      {without(kTransport, "srtpCipher"), false},
      {with(kTransport, "iceRole", "\"Controlling\""), false},
      {with(kTransport, "iceRole", "\"\""), false},
      {with(kTransport, "dtlsState", R"({"connected":{}})"), true},
      {with(kTransport, "dtlsState", R"({"connected":1})"), false},
      {with(kTransport, "dtlsState", R"({"connected":null,"new":null})"), false},
      {with(kTransport, "iceState", "6"), false},
      {with(kTransport, "bytesSent", "4294967295"), true},
      {with(kTransport, "bytesSent", "4294967296"), false},
      {with(kTransport, "timestamp", "1.5"), false},
      {with(kTransport, "timestamp", "-1"), false},
      {with(without(kTransport, "id"), "ID", "\"T01\""), false},
      {with(kCandidatePair, "bytesSent", "4294967296"), true},
      {with(kCandidatePair, "nominated", "null"), false},
      {with(kCandidatePair, "state", "null"), false},
  };
  for (const auto& [m, ok] : cases) EXPECT_EQ(reads(m), ok) << object(m);

  // The fixture's members all read as a default pair's values.
  EXPECT_EQ(read_as<CandidatePair>(kCandidatePair), CandidatePair{});
  // "ID" is ignored, so the id stays as the fixture gives it, while state and round-trip time take
  // the new values.
  auto p = read_as<CandidatePair>(
      with(with(with(kCandidatePair, "ID", "\"x\""), "state", "\"in-progress\""),
           "currentRoundTripTime", "1"));
  EXPECT_EQ(p.id, "");
  EXPECT_EQ(p.state, "in-progress");
  EXPECT_EQ(p.current_round_trip_time, 1.0);

  // The array form: by position; a pair defaults what the array leaves out.
  auto arr = read_one(R"(["candidate-pair","CP9",true,"succeeded"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(std::get<CandidatePair>(*arr).state, "succeeded");
  EXPECT_EQ(std::get<CandidatePair>(*arr).bytes_sent, 0u);
  // Eleven values after the tag are more than a pair has.
  EXPECT_FALSE(read_one(R"(["candidate-pair","",false,"",0,0,0,0,0,0,0,0])"));
  const std::string transport = R"([0,"T",1,2,3,4,5,"controlled","u","new","checking","CP",)"
                                R"("v","c","server","s")";
  EXPECT_TRUE(read_one(transport + ",1]"));     // 16 values
  EXPECT_FALSE(read_one(transport + "]"));      // 15
  EXPECT_FALSE(read_one(transport + ",1,1]"));  // 17
}

TEST(RtcStatsParse, OutboundRtp) {
  // A missing audio level reads as 0, and a rid on an audio entry is ignored.
  auto a = read_kind<OutboundRtp, OutboundRtpAudio>(
      with(with(without(kOutboundAudio, "audioLevel"), "rid", "1"), "targetBitrate", "32000"));
  EXPECT_EQ(a.audio_level, 0.0);
  EXPECT_EQ(a.target_bitrate, 32000.0);
  // Frame size and rate default to zero when missing; rid, rtx ssrc and scalability mode stay
  // empty.
  auto v = read_kind<OutboundRtp, OutboundRtpVideo>(
      without(without(without(kOutboundVideo, "frameWidth"), "frameHeight"), "framesPerSecond"));
  EXPECT_EQ(v.frame_width, 0u);
  EXPECT_EQ(v.frame_height, 0u);
  EXPECT_EQ(v.frames_per_second, 0.0);
  EXPECT_EQ(v.rid, std::nullopt);
  EXPECT_EQ(v.rtx_ssrc, std::nullopt);
  EXPECT_EQ(v.scalability_mode, std::nullopt);
  // A null rid reads as absent. In the durations map, the later of two equal keys wins (2.5), and
  // an unknown key such as "x" is kept.
  v = read_kind<OutboundRtp, OutboundRtpVideo>(
      with(with(with(with(kOutboundVideo, "rid", "null"), "rtxSsrc", "11"),
                "qualityLimitationReason", "\"cpu\""),
           "qualityLimitationDurations", R"({"cpu":1,"cpu":2.5,"x":0})"));
  EXPECT_EQ(v.rtx_ssrc, 11u);
  EXPECT_EQ(v.quality_limitation_reason, QualityLimitationReason::Cpu);
  EXPECT_EQ(v.quality_limitation_durations,
            (QualityLimitationDurations{{"cpu", 2.5}, {"x", 0.0}}));
  EXPECT_TRUE((read_kind<OutboundRtp, OutboundRtpVideo>(
                   with(kOutboundVideo, "qualityLimitationDurations", "{}"))
                   .quality_limitation_durations.empty()));

  // A missing audio level defaults, but a null one loses the entry. The ids and active flag are
  // required, reason strings are lowercase, and the reason may also take the one-key object form
  // with a null value. Duration values must be numbers in an object, ssrc must fit in 32 bits,
  // counters must not be negative, and timestamps must be integers.
  const std::pair<Members, bool> cases[] = {
      {with(kOutboundAudio, "audioLevel", "null"), false},
      {without(kOutboundAudio, "remoteId"), false},
      {without(kOutboundVideo, "mid"), false},
      {without(kOutboundVideo, "codecId"), false},
      {without(kOutboundVideo, "mediaSourceId"), false},
      {without(kOutboundVideo, "transportId"), false},
      {without(kOutboundAudio, "active"), false},
      {with(kOutboundVideo, "qualityLimitationReason", "\"CPU\""), false},
      {with(kOutboundVideo, "qualityLimitationReason", R"({"cpu":null})"), true},
      {with(kOutboundVideo, "qualityLimitationReason", R"({"cpu":1})"), false},
      {with(kOutboundVideo, "qualityLimitationDurations", R"({"cpu":"1"})"), false},
      {with(kOutboundVideo, "qualityLimitationDurations", R"({"cpu":null})"), false},
      {with(kOutboundVideo, "qualityLimitationDurations", "[]"), false},
      {with(kOutboundVideo, "ssrc", "4294967296"), false},
      {with(kOutboundVideo, "bytesSent", "-1"), false},
      {with(kOutboundVideo, "timestamp", "1000000.5"), false},
      {with(kOutboundVideo, "active", "1"), false},
  };
  for (const auto& [m, ok] : cases) EXPECT_EQ(reads(m), ok) << object(m);
  // A repeated known member loses the entry.
  Members twice = kOutboundAudio;
  twice.emplace_back("bytesSent", "1");
  EXPECT_FALSE(reads(twice));

  // Array form: exactly 18 values after "type" and "kind".
  std::string audio = R"(["outbound-rtp","audio","OA",1,2,"T","C",3,4,"0","MS","RI",5,6,7,8.0,)"
                      R"(0.1,0,0.5,true])";
  EXPECT_TRUE(read_one(audio));
  // Removes the audio level, the one member that defaults in the object form.
  audio.erase(audio.find("0.5,"), 4);
  EXPECT_FALSE(read_one(audio));  // 17: the default member's place must be there too
}

TEST(RtcStatsParse, RemoteRtp) {
  // A missing round-trip time reads as 0, but null is rejected, unlike in the remote outbound
  // entry, where it stays an empty optional.
  auto r = read_as<RemoteInboundRtp>(without(kRemoteInbound, "roundTripTime"));
  EXPECT_EQ(r.kind, "audio");
  EXPECT_EQ(r.round_trip_time, 0.0);
  EXPECT_EQ(read_as<RemoteInboundRtp>(with(kRemoteInbound, "packetsReceived", "null"))
                .packets_received,
            std::nullopt);
  EXPECT_EQ(read_as<RemoteInboundRtp>(with(kRemoteInbound, "jitter", "0")).jitter, 0.0);
  // Remote outbound keeps any kind string and rejects a number.
  auto o = read_as<RemoteOutboundRtp>(with(kRemoteOutbound, "kind", "\"screen\""));
  EXPECT_EQ(o.kind, "screen");
  EXPECT_EQ(o.packets_sent + o.bytes_sent + o.remote_timestamp + o.reports_sent, 0u);
  EXPECT_EQ(o.round_trip_time, std::nullopt);

  // mid and packetsSent are ignored as unknown members of a remote inbound entry.
  const std::pair<Members, bool> cases[] = {
      {without(kRemoteInbound, "kind"), false},
      {with(kRemoteInbound, "roundTripTime", "null"), false},
      {with(kRemoteInbound, "packetsReceived", "4294967296"), false},
      {with(kRemoteInbound, "packetsLost", "-1"), false},
      {without(kRemoteInbound, "localId"), false},
      {without(kRemoteInbound, "fractionLost"), false},
      {without(kRemoteInbound, "roundTripTimeMeasurements"), false},
      {with(kRemoteInbound, "jitter", "\"0\""), false},
      {with(with(kRemoteInbound, "mid", "\"0\""), "packetsSent", "5"), true},
      {with(kRemoteOutbound, "roundTripTime", "null"), true},
      {with(kRemoteOutbound, "bytesSent", "null"), false},
      {with(kRemoteOutbound, "remoteTimestamp", "2.5"), false},
      {with(kRemoteOutbound, "kind", "1"), false},
  };
  for (const auto& [m, ok] : cases) EXPECT_EQ(reads(m), ok) << object(m);

  // Fourteen values after the tag: exactly that many read, and one more or one fewer loses the
  // element.
  const std::string values = R"(1,2,"RO","video","T","C",3,4,"IA",5,6,null,0.5,7)";
  EXPECT_TRUE(read_one(R"(["remote-outbound-rtp",)" + values + "]"));
  EXPECT_FALSE(read_one(R"(["remote-outbound-rtp",)" + values + ",8]"));
  EXPECT_FALSE(read_one(R"(["remote-outbound-rtp",)" + values.substr(0, values.rfind(',')) + "]"));
}

TEST(RtcStatsParse, InboundRtp) {
  // A missing frame width reads as 0, while the fixture's height stays, and the optional video
  // members default to empty.
  auto v = read_kind<InboundRtp, InboundRtpVideo>(
      without(without(kInboundVideo, "frameWidth"), "framesPerSecond"));
  EXPECT_EQ(v.frame_width, 0u);
  EXPECT_EQ(v.frame_height, 720u);
  EXPECT_EQ(v.jitter_buffer_target_delay, std::nullopt);
  EXPECT_EQ(v.qp_sum, std::nullopt);
  EXPECT_EQ(v.power_efficient_decoder, std::nullopt);
  v = read_kind<InboundRtp, InboundRtpVideo>(
      with(with(kInboundVideo, "qpSum", "null"), "powerEfficientDecoder", "true"));
  EXPECT_EQ(v.power_efficient_decoder, true);
  // A null FEC byte count reads as absent, and a zero jitter is kept.
  auto a = read_kind<InboundRtp, InboundRtpAudio>(
      with(with(kInboundAudio, "fecBytesReceived", "null"), "jitter", "0"));
  EXPECT_EQ(a.audio_level, 0.0);
  EXPECT_EQ(a.fec_bytes_received, std::nullopt);
  EXPECT_EQ(a.total_processing_delay, std::nullopt);
  EXPECT_EQ(a.jitter, 0.0);

  // Counters must be non-negative integers, ssrc and qpSum must fit in 32 bits, and the decoder
  // flag must be a boolean. Video-only members on an audio entry, and trackIdentifier of any type,
  // are ignored. A null totalSamplesReceived on video is accepted.
  const std::pair<Members, bool> cases[] = {
      {with(kInboundVideo, "frameWidth", "null"), false},
      {without(kInboundAudio, "jitterBufferTargetDelay"), false},
      {without(kInboundAudio, "jitterBufferMinimumDelay"), false},
      {with(kInboundAudio, "audioLevel", "null"), false},
      {with(kInboundAudio, "packetsLost", "-1"), false},
      {with(kInboundAudio, "packetsReceived", "10.0"), false},
      {with(kInboundVideo, "timestamp", "1000000.5"), false},
      {with(kInboundVideo, "bytesReceived", "1e6"), false},
      {with(kInboundVideo, "qpSum", "4294967296"), false},
      {with(kInboundAudio, "ssrc", "4294967295"), true},
      {with(kInboundAudio, "ssrc", "4294967296"), false},
      {with(kInboundVideo, "powerEfficientDecoder", "1"), false},
      {without(kInboundVideo, "mid"), false},
      {without(kInboundVideo, "nackCount"), false},
      {with(with(kInboundAudio, "frameWidth", "\"x\""), "trackIdentifier", "1"), true},
      {with(kInboundVideo, "totalSamplesReceived", "null"), true},
  };
  for (const auto& [m, ok] : cases) EXPECT_EQ(reads(m), ok) << object(m);
  // A repeated id loses the entry, but a repeated codecId does not.
  Members ids = kInboundAudio;
  ids.emplace_back("id", "\"IA\"");
  EXPECT_FALSE(reads(ids));
  Members codecs = with(kInboundAudio, "codecId", "\"a\"");
  codecs.emplace_back("codecId", "\"a\"");
  EXPECT_TRUE(reads(codecs));
  // A repeat loses the entry even when the first value was null.
  Members fec = with(kInboundAudio, "fecBytesReceived", "null");
  fec.emplace_back("fecBytesReceived", "1");
  EXPECT_FALSE(reads(fec));

  // The array form: 33 values for video, 30 for audio.
  std::string video = "[3,0,1,2,\"IV\",\"T\",0.0,0,\"1\"";
  for (int i = 7; i <= 32; ++i) video += (i == 29 ? ",null" : ",0");
  EXPECT_TRUE(read_one(video + "]"));
  EXPECT_FALSE(read_one(video + ",0]"));
  std::string audio = "[3,\"audio\",1,\"IA\",2,\"T\",0.0,0,\"0\"";
  for (int i = 0; i < 23; ++i) audio += ",0";
  EXPECT_TRUE(read_one(audio + "]"));
  EXPECT_FALSE(read_one(audio + ",0]"));
  // Dropping the last ",0" leaves 29 values, one too few.
  EXPECT_FALSE(read_one(audio.substr(0, audio.size() - 2) + "]"));
}

TEST(RtcStatsParse, MediaSource) {
  // The echo return loss reads as an integer, and its enhancement as a fraction.
  auto a = read_kind<MediaSource, MediaSourceAudio>(kMediaSourceAudio);
  EXPECT_EQ(a.echo_return_loss, -30);
  EXPECT_EQ(a.echo_return_loss_enhancement, -30.5);
  a = read_kind<MediaSource, MediaSourceAudio>(
      with(without(kMediaSourceAudio, "audioLevel"), "echoReturnLoss", "null"));
  EXPECT_EQ(a.audio_level, 0.0);
  EXPECT_EQ(a.echo_return_loss, std::nullopt);
  // The fixture's video source compares equal to these field values in declaration order.
  EXPECT_EQ((read_kind<MediaSource, MediaSourceVideo>(kMediaSourceVideo)),
            (MediaSourceVideo{1000000, "MS1", 0, 0, 0, 0.0f}));
  EXPECT_EQ((read_kind<MediaSource, MediaSourceVideo>(
                 with(kMediaSourceVideo, "framesPerSecond", "29.97"))
                 .frames_per_second),
            29.97f);
  // The echo return loss must be an integer within 32 signed bits, so -2147483648 reads and
  // 2147483648 does not. A video source ignores trackIdentifier, and an audio source ignores
  // width, even a null one.
  const std::pair<Members, bool> cases[] = {
      {with(kMediaSourceAudio, "echoReturnLoss", "-30.5"), false},
      {with(kMediaSourceAudio, "echoReturnLoss", "1e2"), false},
      {with(kMediaSourceAudio, "echoReturnLoss", "2147483648"), false},
      {with(kMediaSourceAudio, "echoReturnLoss", "-2147483648"), true},
      {without(kMediaSourceAudio, "trackIdentifier"), false},
      {with(kMediaSourceVideo, "width", "null"), false},
      {with(kMediaSourceVideo, "trackIdentifier", "\"t\""), true},
      {with(kMediaSourceAudio, "width", "null"), true},
  };
  for (const auto& [m, ok] : cases) EXPECT_EQ(reads(m), ok) << object(m);
  // Kind 1 is video here. A video source reads with only its id and timestamp, but takes no more
  // than six values after the kind.
  EXPECT_TRUE(read_one(R"(["media-source",1,1,"MS"])"));
  EXPECT_TRUE(read_one(R"(["media-source","video",1,"MS",640,360,3,30])"));
  EXPECT_FALSE(read_one(R"(["media-source","video",1,"MS",640,360,3,30,1])"));
  // An audio source needs all eight values after its kind.
  EXPECT_FALSE(read_one(R"(["media-source",0,1,"MS","t",0.1,null,null,1.0])"));  // 7
  EXPECT_TRUE(read_one(R"(["media-source",0,1,"MS","t",0.1,null,null,1.0,2.0])"));
}

// The entry without mid and the one with negative loss are dropped alone. The inbound entry (index
// 3) and the transport (index 0) stay in report order.
TEST(RtcStatsParse, OneBadEntryLeavesTheOthers) {
  auto list = RtcStats::parse(report({object(kInboundAudio), object(without(kInboundVideo, "mid")),
                                      object(with(kRemoteInbound, "packetsLost", "-1")),
                                      object(kTransport)}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].index(), 3u);
  EXPECT_EQ(list[1].index(), 0u);
}

}  // namespace
}  // namespace webrtc
