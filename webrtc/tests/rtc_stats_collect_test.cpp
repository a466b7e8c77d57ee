// The figures that the collectors take from pairs of reports, and the text
// forms that their Info records show.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mlog/tests/capture_log.h"
#include "orvo/debug/debug_text.h"
#include "webrtc/rtc_stats/history.h"
#include "webrtc/rtc_stats/text_form.h"
#include "webrtc/tests/stats_fixture.h"

namespace webrtc {
namespace {

using namespace webrtc::testing;
using mlog::testing::CaptureLog;

// The report of these entries; every one of them must read unless the
// caller expects some to be dropped.
std::vector<RtcStats> parsed(const std::vector<Members>& entries, bool all_read = true) {
  // Each member list becomes one element text and all of them one report; the count check runs
  // only when all_read is set, so callers that expect dropped entries pass false and inspect the
  // list themselves.
  std::vector<std::string> texts;
  for (const auto& m : entries) texts.push_back(object(m));
  auto list = RtcStats::parse(report(texts));
  if (all_read) {
    EXPECT_EQ(list.size(), entries.size());
  }
  return list;
}

// The history passed in keeps the previous report's entries, so the order of calls on one history
// decides which earlier report each rate is measured against.
SendStatsFigures send(RtcStatsHistory& h, const std::vector<Members>& entries) {
  SendStatsFigures f;
  h.collect_send_stats(parsed(entries), "camera", f);
  return f;
}
// Same as send but through the receive collector, under a fixed label.
ReceiveStatsFigures receive(RtcStatsHistory& h, const std::vector<Members>& entries) {
  ReceiveStatsFigures f;
  h.collect_receive_stats(parsed(entries), "global_audio", f);
  return f;
}

// Sets the timestamp and one counter; two such entries with one id across two reports give a rate.
Members at(Members m, const std::string& ts, const std::string& counter, const std::string& n) {
  return with(with(std::move(m), "timestamp", ts), counter, n);
}

// The id is quoted here, so callers pass it bare; the time is in seconds, and the collectors
// report milliseconds (0.0125 gives 13).
Members pair_rtt(const std::string& id, const std::string& rtt) {
  return with(with(kCandidatePair, "id", "\"" + id + "\""), "currentRoundTripTime", rtt);
}

// Timestamps are a million units per second: 10000 to 60000 bytes over 1000000 to 6000000 is 50000
// bytes in 5 s, or 10000 per second.
TEST(SendStats, RateNeedsTheSameIdAndGrowth) {
  RtcStatsHistory h;
  auto first = send(h, {at(kOutboundAudio, "1000000", "bytesSent", "10000")});
  // The first report has nothing to compare with.
  EXPECT_EQ(first.bytes_per_second, 0.0);
  EXPECT_EQ(send(h, {at(kOutboundAudio, "6000000", "bytesSent", "60000")}).bytes_per_second,
            10000.0);
  // Equal timestamp, a counter reset, then growth from the reset value.
  EXPECT_EQ(send(h, {at(kOutboundAudio, "6000000", "bytesSent", "70000")}).bytes_per_second, 0.0);
  // The counter falls from 70000 to 100, so no rate, but 100 becomes the base for the next report.
  EXPECT_EQ(send(h, {at(kOutboundAudio, "7000000", "bytesSent", "100")}).bytes_per_second, 0.0);
  // 1100 minus 100 bytes over 1 s gives 1000.
  EXPECT_EQ(send(h, {at(kOutboundAudio, "8000000", "bytesSent", "1100")}).bytes_per_second,
            1000.0);
  // Another id, or an entry missing from one report, gives no rate.
  EXPECT_EQ(send(h, {with(at(kOutboundAudio, "9000000", "bytesSent", "2100"), "id", "\"X\"")})
                .bytes_per_second,
            0.0);
  // The previous report held only id X, so this entry has no predecessor either.
  EXPECT_EQ(send(h, {at(kOutboundAudio, "10000000", "bytesSent", "3100")}).bytes_per_second, 0.0);
  // Only the last report's entries stay in the history, one per id.
  EXPECT_EQ(h.audio.size(), 1u);
  EXPECT_TRUE(h.video.empty());
  // An empty report empties the history.
  send(h, {});
  EXPECT_TRUE(h.audio.empty());
}

// Both duplicates are measured against the same earlier 1000 bytes, 2000 and 4000 per second, and
// the later one replaces the first in the history.
TEST(SendStats, DuplicateIdsBothCountAndTheLaterIsKept) {
  RtcStatsHistory h;
  send(h, {at(kOutboundVideo, "1000000", "bytesSent", "1000")});
  auto f = send(h, {at(kOutboundVideo, "2000000", "bytesSent", "3000"),
                    at(kOutboundVideo, "2000000", "bytesSent", "5000")});
  EXPECT_EQ(f.bytes_per_second, 2000.0 + 4000.0);
  EXPECT_EQ(std::get<OutboundRtpVideo>(h.video.at("OV")).bytes_sent, 5000u);
}

// The first two cases show that report order does not matter. An empty selected id gives no time,
// and so do a negative time and a case-differing id. With two pairs of one id, the later one wins.
// 1e300 seconds saturates. When transports disagree, the expected 20 comes from the pair that
// selects_b names.
TEST(SendStats, RoundTripTimeOfTheSelectedPair) {
  Members unselected = with(kTransport, "selectedCandidatePairId", "\"\"");
  Members selects_b = with(kTransport, "selectedCandidatePairId", "\"B\"");
  const std::pair<std::vector<Members>, std::uint64_t> cases[] = {
      {{kTransport, pair_rtt("CP01", "0.0125")}, 13},
      {{pair_rtt("CP01", "0.0125"), kTransport}, 13},  // the pair before its transport
      {{pair_rtt("CP01", "0.025")}, 0},                // no transport
      {{unselected, pair_rtt("CP01", "0.025")}, 0},
      {{unselected, selects_b, kTransport, pair_rtt("CP01", "1"), pair_rtt("B", "0.02")}, 20},
      {{kTransport, pair_rtt("CP01", "-0.5")}, 0},
      {{kTransport, pair_rtt("CP01", "0.1"), pair_rtt("CP01", "0.2")}, 200},
      {{kTransport, pair_rtt("CP01", "1e300")}, std::numeric_limits<std::uint64_t>::max()},
      {{kTransport, pair_rtt("cp01", "0.1")}, 0},
      // A transport counter past 32 bits drops the transport, and the time.
      {{with(kTransport, "bytesSent", "4294967296"), pair_rtt("CP01", "0.1")}, 0},
  };
  // Each case uses fresh histories, and the same list goes to both collectors: the round-trip time
  // must agree between the send and receive figures.
  for (const auto& [entries, rtt] : cases) {
    RtcStatsHistory h;
    auto list = parsed(entries, false);
    SendStatsFigures s;
    ReceiveStatsFigures r;
    RtcStatsHistory{}.collect_receive_stats(list, "r", r);
    h.collect_send_stats(std::move(list), "s", s);
    EXPECT_EQ(s.rtt_in_ms, rtt) << object(entries.back());
    EXPECT_EQ(r.rtt_in_ms, rtt) << object(entries.back());
  }
}

// The width follows the height at 16:9, so 180, 360 and 720 give 320, 640 and 1280.
Members layer(const std::string& id, const std::string& height, bool active,
              const std::string& reason, const std::string& fps = "30") {
  return with(with(with(with(with(with(kOutboundVideo, "id", "\"" + id + "\""), "frameHeight", height),
                              "frameWidth", std::to_string(std::stoi(height) * 16 / 9)),
                         "active", active ? "true" : "false"),
                    "qualityLimitationReason", "\"" + reason + "\""),
               "framesPerSecond", fps);
}

// The first report sets the base values. In the second, the highest active layer, m at 360, gives
// the frame size, and its 29.5 fps rounds to 30. The inactive h layer is passed over for frames,
// but its cpu reason comes after m's bandwidth in report order.
TEST(SendStats, FramesFromTheHighestActiveLayerAndTheFirstReason) {
  RtcStatsHistory h;
  send(h, {layer("l", "180", true, "none"), layer("m", "360", true, "none"),
           layer("h", "720", false, "none")});
  auto bump = [](Members m, const std::string& bytes) {
    return at(std::move(m), "2000000", "bytesSent", bytes);
  };
  auto f = send(h, {bump(layer("l", "180", true, "none"), "11000"),
                    bump(layer("m", "360", true, "bandwidth", "29.5"), "12000"),
                    bump(layer("h", "720", false, "cpu"), "13000")});
  EXPECT_EQ(f.width, 640u);
  EXPECT_EQ(f.height, 360u);
  EXPECT_EQ(f.fps, 30u);
  EXPECT_EQ(f.quality_limitation_reason, QualityLimitationReason::Bandwidth);
  EXPECT_EQ(f.bytes_per_second, 1000.0 + 2000.0 + 3000.0);  // every layer, active or not

  // With two layers of equal height, the first one's 29.4 fps gives 29, not the later 15. A
  // zero-height layer gives no frames, yet an inactive layer's reason still counts. 1e12 fps
  // saturates at the 32-bit maximum.
  const std::pair<std::vector<Members>, SendStatsFigures> cases[] = {
      {{layer("a", "360", true, "none", "29.4"), layer("b", "360", true, "none", "15")},
       {.width = 640, .height = 360, .fps = 29}},
      {{layer("a", "0", true, "none"), layer("b", "720", false, "other")},
       {.quality_limitation_reason = QualityLimitationReason::Other}},
      {{layer("a", "720", true, "none", "1e12")},
       {.width = 1280, .height = 720, .fps = std::numeric_limits<std::uint32_t>::max()}},
  };
  // A fresh history per case, so these figures carry no rates.
  for (const auto& [entries, figures] : cases) {
    RtcStatsHistory fresh;
    EXPECT_EQ(send(fresh, entries), figures) << object(entries.front());
  }
}

// Lost packets from every remote inbound entry add up, 3 + 4 = 7. The 0.1 fraction and 15 ms
// jitter both come from the first entry, which also holds the larger values.
TEST(SendStats, LossAndJitterFromTheRemoteInbound) {
  RtcStatsHistory h;
  auto remote = [](const std::string& lost, const std::string& fraction, const std::string& j) {
    return with(with(with(kRemoteInbound, "packetsLost", lost), "fractionLost", fraction),
                "jitter", j);
  };
  auto f = send(h, {remote("3", "0.1", "0.015"), remote("4", "0.05", "0.002"), kInboundAudio});
  EXPECT_EQ(f.packets_lost, 7u);
  EXPECT_EQ(f.fraction_lost, 0.1);
  EXPECT_EQ(f.jitter_ms, 15.0);
  // The sum saturates.
  f = send(h, {remote("18446744073709551615", "0", "0"), remote("2", "0", "0")});
  EXPECT_EQ(f.packets_lost, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(h.audio.empty());  // inbound entries are not the sender's
}

// Sets the byte counter through at, plus the received and lost packet counts.
Members inbound(Members m, const std::string& ts, const std::string& received,
                const std::string& lost, const std::string& bytes) {
  return with(with(at(std::move(m), ts, "bytesReceived", bytes), "packetsReceived", received),
              "packetsLost", lost);
}

// The first report still gives the cumulative lost count and the jitter in milliseconds. The
// second gives 10 more lost over 90 more received, so 10 / (90 + 10) = 0.1, and 1000 bytes per
// second.
TEST(ReceiveStats, LossFractionBetweenReports) {
  RtcStatsHistory h;
  auto first = receive(h, {inbound(kInboundAudio, "1000000", "1000", "10", "5000")});
  EXPECT_EQ(first.fraction_lost, 0.0);
  EXPECT_EQ(first.bytes_per_second, 0.0);
  EXPECT_EQ(first.packets_lost, 10u);
  EXPECT_EQ(first.jitter_ms, 20.0);
  auto f = receive(h, {inbound(kInboundAudio, "2000000", "1090", "20", "6000")});
  EXPECT_DOUBLE_EQ(f.fraction_lost, 0.1);
  EXPECT_EQ(f.bytes_per_second, 1000.0);
  // Lost grew but received did not, and the other way round: no fraction.
  EXPECT_EQ(receive(h, {inbound(kInboundAudio, "3000000", "1090", "30", "7000")}).fraction_lost, 0.0);
  // Lost did not grow here, so the fraction is zero anyway.
  EXPECT_EQ(receive(h, {inbound(kInboundAudio, "4000000", "1190", "30", "8000")}).fraction_lost, 0.0);
  // A reset stream: nothing, then figures again from its new values.
  auto reset = receive(h, {inbound(kInboundAudio, "5000000", "10", "1", "100")});
  EXPECT_EQ(reset.fraction_lost, 0.0);
  EXPECT_EQ(reset.bytes_per_second, 0.0);
  // From the reset values: 3 more received, 1 more lost, so 1 / (3 + 1) = 0.25.
  EXPECT_DOUBLE_EQ(receive(h, {inbound(kInboundAudio, "6000000", "13", "2", "200")}).fraction_lost,
                   0.25);
}

TEST(ReceiveStats, CountsNearTwoToTheSixtyFour) {
  // R + L in 64 bits would wrap to a tiny sum and a fraction far above 1.
  RtcStatsHistory h;
  receive(h, {inbound(kInboundVideo, "1000000", "0", "0", "0")});
  // Both deltas are 2^64 - 1, so the fraction is L / (R + L) = 0.5 only if the sum is formed
  // without wrapping. The byte rate over 1 s is that count as a double.
  auto f = receive(h, {inbound(kInboundVideo, "2000000", "18446744073709551615",
                               "18446744073709551615", "18446744073709551615")});
  EXPECT_DOUBLE_EQ(f.fraction_lost, 0.5);
  EXPECT_EQ(f.packets_lost, std::numeric_limits<std::uint64_t>::max());
  EXPECT_DOUBLE_EQ(f.bytes_per_second, 18446744073709551615.0);
}

// Four inbound video entries are stored, and the outbound and remote entries are passed over by
// the receive collector. The frame size comes from the first entry at the largest height, b at
// 720, with 29.5 fps rounded to 30. c at 720 does not replace it, and d at height 0 is passed over
// despite its 60 fps.
TEST(ReceiveStats, FramesJitterAndWhatIsPassedOver) {
  RtcStatsHistory h;
  auto video = [](const std::string& id, const std::string& height, const std::string& fps) {
    return with(with(with(with(kInboundVideo, "id", "\"" + id + "\""), "frameHeight", height),
                     "frameWidth", std::to_string(std::stoi(height) * 16 / 9)),
                "framesPerSecond", fps);
  };
  auto f = receive(h, {video("a", "360", "15"), video("b", "720", "29.5"), video("c", "720", "10"),
                       video("d", "0", "60"), with(kInboundAudio, "packetsLost", "5"),
                       kOutboundVideo, kRemoteInbound});
  EXPECT_EQ(f.width, 1280u);
  EXPECT_EQ(f.height, 720u);
  EXPECT_EQ(f.fps, 30u);
  EXPECT_EQ(f.jitter_ms, 20.0);  // audio 0.02 beats video 0.005
  // Only the audio entry's 5 lost packets are expected here.
  EXPECT_EQ(f.packets_lost, 5u);
  EXPECT_EQ(h.video.size(), 4u);
  EXPECT_EQ(h.audio.size(), 1u);
  RtcStatsHistory audio_only;
  // Without inbound video, width, height and fps all stay zero.
  auto g = receive(audio_only, {kInboundAudio});
  EXPECT_EQ(g.width + g.height + g.fps, 0u);
}

TEST(StatsLog, OneInfoRecordPerProcessedEntry) {
  RtcStatsHistory h;
  // Drains records left by earlier tests, so only this collection's records are counted.
  CaptureLog::get().take();
  SendStatsFigures f;
  // Of six entries, only the outbound and the remote inbound ones give a send record. The label
  // passed to the collector follows the level and target in each line.
  h.collect_send_stats(parsed({kTransport, kCandidatePair, kOutboundAudio, kInboundAudio,
                               kRemoteInbound, kMediaSourceAudio}),
                       "mic", f);
  auto lines = CaptureLog::get().take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("INFO webrtc::rtc_stats mic OutboundRtpAudio { id: \"OA\", ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("INFO webrtc::rtc_stats mic RemoteInboundRtp { timestamp: 1000000, ", 0), 0u);
  ReceiveStatsFigures r;
  // The receive collector writes records for inbound entries only, audio and video, and not for
  // the outbound one.
  h.collect_receive_stats(parsed({kOutboundAudio, kInboundAudio, kInboundVideo}), "p1 Screen", r);
  lines = CaptureLog::get().take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("INFO webrtc::rtc_stats p1 Screen InboundRtpAudio { ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("INFO webrtc::rtc_stats p1 Screen InboundRtpVideo { ", 0), 0u);
  // Not formed while Info is off.
  mlog::set_max_level(mlog::LevelFilter::Warn);
  h.collect_send_stats(parsed({kOutboundAudio}), "mic", f);
  mlog::set_max_level(mlog::LevelFilter::Trace);
  EXPECT_TRUE(CaptureLog::get().take().empty());
}

// Text forms: an absent optional shows as None, a present one as Some(...); a quote inside a
// string is escaped. Doubles show in their short form, so 0.000015 becomes 1.5e-5 and 1e16 stays
// 1e16. The durations map shows as {"key": value}.
TEST(StatsTextForm, RecordsAndValues) {
  RemoteInboundRtp r = std::get<RemoteInboundRtp>(
      parsed({with(with(kRemoteInbound, "jitter", "1e16"), "fractionLost", "0.000015")})[0]);
  // Cleared after parsing, so the text must show None for this member.
  r.packets_received = std::nullopt;
  EXPECT_EQ(orvo::debug::debug_text(r),
            "RemoteInboundRtp { timestamp: 1000000, ssrc: 9, id: \"RI0\", kind: \"audio\", "
            "transport_id: \"T01\", codec_id: \"C111\", packets_received: None, packets_lost: 2, "
            "jitter: 1e16, local_id: \"OA\", round_trip_time: 0.025, total_round_trip_time: 0.5, "
            "fraction_lost: 1.5e-5, round_trip_time_measurements: 20 }");
  // The rid holds a quote, which must come back escaped inside Some(...).
  auto v = std::get<OutboundRtpVideo>(std::get<OutboundRtp>(parsed(
      {with(with(with(kOutboundVideo, "rid", "\"h\\\"q\""), "targetBitrate", "12.5"),
            "qualityLimitationReason", "\"bandwidth\"")})[0]));
  std::string text = orvo::debug::debug_text(v);
  EXPECT_EQ(text.rfind("OutboundRtpVideo { id: \"OV\", timestamp: 1000000, ssrc: 10, ", 0), 0u);
  EXPECT_NE(text.find(", rid: Some(\"h\\\"q\"), "), std::string::npos) << text;
  EXPECT_NE(text.find(", rtx_ssrc: None, target_bitrate: 12.5, "), std::string::npos) << text;
  EXPECT_NE(text.find(", quality_limitation_reason: Bandwidth, quality_limitation_durations: "
                      "{\"none\": 1.0}, "),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(", active: true, scalability_mode: None }")) << text;
  auto a = std::get<InboundRtpAudio>(std::get<InboundRtp>(parsed({kInboundAudio})[0]));
  text = orvo::debug::debug_text(a);
  EXPECT_EQ(text.rfind("InboundRtpAudio { timestamp: 1000000, id: \"IA\", ssrc: 8, ", 0), 0u);
  EXPECT_NE(text.find(", fec_bytes_received: None, "), std::string::npos);
  EXPECT_NE(text.find(", total_samples_duration: 1.0, total_processing_delay: None, "),
            std::string::npos);
  auto iv = std::get<InboundRtpVideo>(std::get<InboundRtp>(parsed({kInboundVideo})[0]));
  EXPECT_EQ(orvo::debug::debug_text(iv).rfind("InboundRtpVideo { timestamp: 1000000, ssrc: 7, id: ", 0), 0u);
  // display and the debug text give the same name for every reason.
  const std::pair<QualityLimitationReason, std::string_view> names[] = {
      {QualityLimitationReason::None, "None"},
      {QualityLimitationReason::Cpu, "Cpu"},
      {QualityLimitationReason::Bandwidth, "Bandwidth"},
      {QualityLimitationReason::Other, "Other"}};
  for (const auto& [reason, name] : names) {
    EXPECT_EQ(display(reason), name);
    EXPECT_EQ(orvo::debug::debug_text(reason), name);
  }
}

}  // namespace
}  // namespace webrtc
