#include "webrtc/rtc_stats/rtc_stats.h"

#include "mlog/log.h"
#include "orvo/json/value.h"

namespace webrtc {

std::vector<RtcStats> RtcStats::parse(std::string_view report) {
  auto doc = orvo::json::Document::parse_complete(report);
  if (!doc || !doc->root().is_array()) {
    MLOG_ERROR("webrtc::rtc_stats", "failed to parse stats report: {}",
               doc ? "not an array" : doc.error().to_string());
    return {};
  }
  std::vector<RtcStats> out;
  for (orvo::json::Value entry : doc->root().elements()) {
    if (!entry.is_object()) continue;
    RtcStats stats;
    for (orvo::json::Member m : entry.members()) {
      if (m.key == "type" && m.value.is_string()) stats.type = m.value.as_string();
      if (m.key == "id" && m.value.is_string()) stats.id = m.value.as_string();
    }
    if (!stats.type.empty()) out.push_back(std::move(stats));
  }
  return out;
}

}  // namespace webrtc
