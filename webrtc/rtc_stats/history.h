// The statistics figures of one sender or receiver: each report, against the
// RTP entries kept from its previous one, turned into the values that the
// listener's statistics callbacks take, in their order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "webrtc/rtc_stats/records.h"
#include "webrtc/rtc_stats/rtc_stats.h"

namespace webrtc {

struct SendStatsFigures {
  std::uint64_t rtt_in_ms = 0;
  double jitter_ms = 0.0;
  double bytes_per_second = 0.0;  // bytes, not bits
  std::uint64_t packets_lost = 0;
  double fraction_lost = 0.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  QualityLimitationReason quality_limitation_reason = QualityLimitationReason::None;
  friend bool operator==(const SendStatsFigures&, const SendStatsFigures&) = default;
};

struct ReceiveStatsFigures {
  std::uint64_t rtt_in_ms = 0;
  double jitter_ms = 0.0;
  double bytes_per_second = 0.0;
  std::uint64_t packets_lost = 0;
  double fraction_lost = 0.0;  // the largest of one entry since the previous report
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  friend bool operator==(const ReceiveStatsFigures&, const ReceiveStatsFigures&) = default;
};

// The audio and video RTP entries of the previous report, by their "id": the
// outbound ones of a sender, the inbound ones of a receiver. Owned by the
// task of its sender or receiver; created empty when the task starts.
class RtcStatsHistory {
 public:
  using AudioEntry = std::variant<OutboundRtpAudio, InboundRtpAudio>;
  using VideoEntry = std::variant<OutboundRtpVideo, InboundRtpVideo>;

  std::unordered_map<std::string, AudioEntry> audio;
  std::unordered_map<std::string, VideoEntry> video;

  // Fills the zeroed figures from the report, which is consumed: its
  // outbound RTP entries replace the history, every other entry is dropped.
  // The label starts each entry's Info record.
  void collect_send_stats(std::vector<RtcStats> report, std::string_view label,
                          SendStatsFigures& figures);
  // The same over the inbound RTP entries.
  void collect_receive_stats(std::vector<RtcStats> report, std::string_view label,
                             ReceiveStatsFigures& figures);
};

}  // namespace webrtc
