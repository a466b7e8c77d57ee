// One entry of a peer connection's statistics report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webrtc {

struct RtcStats {
  std::string type;  // the entry's "type"
  std::string id;    // the entry's "id"

  // Reads a report (a JSON array of statistics objects). Never fails: a text
  // that does not parse gives an empty list after one Error log line.
  static std::vector<RtcStats> parse(std::string_view report);
};

}  // namespace webrtc
