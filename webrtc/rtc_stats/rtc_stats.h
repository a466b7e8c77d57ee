// One entry of a peer connection's statistics report, and the reading of a
// whole report.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "webrtc/rtc_stats/records.h"

namespace webrtc {

// Chosen by the entry's "type"; the variant order is the order of the type
// indexes: "transport", "candidate-pair", "media-source", "inbound-rtp",
// "outbound-rtp", "remote-inbound-rtp", "remote-outbound-rtp".
using RtcStatsVariant = std::variant<Transport, CandidatePair, MediaSource, InboundRtp, OutboundRtp,
                                     RemoteInboundRtp, RemoteOutboundRtp>;

struct RtcStats : RtcStatsVariant {
  using RtcStatsVariant::RtcStatsVariant;

  // Reads a report, a JSON array of statistics objects, into its entries in
  // report order. Never fails: an element that is not one of the seven types
  // or does not read cleanly is left out silently; a text that is not one
  // readable JSON array gives an empty list and one Error record.
  static std::vector<RtcStats> parse(std::string_view report);

  const RtcStatsVariant& variant() const { return *this; }
  friend bool operator==(const RtcStats&, const RtcStats&) = default;
};

}  // namespace webrtc
