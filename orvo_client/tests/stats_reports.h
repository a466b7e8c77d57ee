// Two statistics reports of one connection, two seconds apart, whose figures
// differ in every position, and the figures the collector takes from them:
// the tests compare what a sender or receiver hands its listener with these.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "webrtc/rtc_stats/history.h"
#include "webrtc/rtc_stats/rtc_stats.h"
#include "webrtc/rtc_stats/text_form.h"
#include "webrtc/tests/stats_fixture.h"

namespace orvo_client::testing {

using webrtc::testing::Members;
using webrtc::testing::with;

// The selected pair's round trip is 37 ms; `first` and `second` are the
// RTP entries of each report.
inline std::vector<std::string> stats_reports(const Members& first, const Members& second) {
  using namespace webrtc::testing;
  const auto pair = object(with(with(kCandidatePair, "id", "\"CP01\""), "currentRoundTripTime", "0.037"));
  return {report({object(kTransport), pair, object(first)}),
          report({object(kTransport), pair, object(second)})};
}

// Inbound entries (audio or video): 1250 B/s, 5 lost in all and 2 of 62
// since the first, 4.2 ms jitter, 1276x716 at 23 frames per second.
inline std::vector<std::string> inbound_reports(const Members& entry, bool video) {
  auto at = [&](const char* ts, const char* bytes, const char* received, const char* lost) {
    auto e = with(with(with(with(with(entry, "timestamp", ts), "bytesReceived", bytes), "packetsReceived",
                                 received),
                            "packetsLost", lost),
                  "jitter", "0.0042");
    if (video) e = with(with(with(e, "frameWidth", "1276"), "frameHeight", "716"), "framesPerSecond", "23");
    return e;
  };
  return stats_reports(at("1000000", "10000", "100", "3"), at("3000000", "12500", "160", "5"));
}

// Outbound video (or audio) and its remote-inbound entry: 1250 B/s, 5 lost,
// a fraction of 0.031, 4.2 ms jitter, 1276x716 at 23, limited by bandwidth.
inline std::vector<std::string> outbound_reports(const Members& entry, bool video) {
  using namespace webrtc::testing;
  auto at = [&](const char* ts, const char* bytes) {
    auto e = with(with(entry, "timestamp", ts), "bytesSent", bytes);
    if (video)
      e = with(with(with(with(e, "frameWidth", "1276"), "frameHeight", "716"), "framesPerSecond", "23"),
               "qualityLimitationReason", "\"bandwidth\"");
    return e;
  };
  const auto remote = with(with(with(kRemoteInbound, "packetsLost", "5"), "fractionLost", "0.031"),
                           "jitter", "0.0042");
  auto two = [&](const Members& rtp) {
    const auto pair =
        object(with(with(kCandidatePair, "id", "\"CP01\""), "currentRoundTripTime", "0.037"));
    return report({object(kTransport), pair, object(rtp), object(remote)});
  };
  return {two(at("1000000", "10000")), two(at("3000000", "12500"))};
}

// The link figures that senders and receivers report alike.
template <class Figures>
std::string link_figures(const Figures& f) {
  return fmt::format("{} {} {} {} {}", f.rtt_in_ms, f.jitter_ms, f.bytes_per_second, f.packets_lost,
                     f.fraction_lost);
}

// The figures of each report in turn, as the recording listener writes a
// receiver's arguments (after the user id, when there is one).
inline std::vector<std::string> receive_figures(const std::vector<std::string>& reports, bool video) {
  webrtc::RtcStatsHistory history;
  std::vector<std::string> out;
  for (const auto& r : reports) {
    webrtc::ReceiveStatsFigures f;
    history.collect_receive_stats(webrtc::RtcStats::parse(r), "expected", f);
    auto line = link_figures(f);
    if (video) line += fmt::format(" {} {} {}", f.width, f.height, f.fps);
    out.push_back(line);
  }
  return out;
}

// Whether the blank-separated figures of `line` are pairwise different, so
// that figures handed over in the wrong order cannot pass.
inline bool all_distinct(const std::string& line) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= line.size();) {
    auto end = std::min(line.find(' ', at), line.size());
    parts.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  std::sort(parts.begin(), parts.end());
  return std::adjacent_find(parts.begin(), parts.end()) == parts.end();
}

inline std::vector<std::string> send_figures(const std::vector<std::string>& reports, bool video) {
  webrtc::RtcStatsHistory history;
  std::vector<std::string> out;
  for (const auto& r : reports) {
    webrtc::SendStatsFigures f;
    history.collect_send_stats(webrtc::RtcStats::parse(r), "expected", f);
    auto line = link_figures(f);
    if (video)
      line += fmt::format(" {} {} {} {}", f.width, f.height, f.fps, webrtc::display(f.quality_limitation_reason));
    out.push_back(line);
  }
  return out;
}

}  // namespace orvo_client::testing
