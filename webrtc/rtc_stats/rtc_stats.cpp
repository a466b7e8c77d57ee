#include "webrtc/rtc_stats/rtc_stats.h"

#include <json/json.h>

#include <memory>

#include "mlog/log.h"

namespace webrtc {

std::vector<RtcStats> RtcStats::parse(std::string_view report) {
  Json::Value root;
  std::string error;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(report.data(), report.data() + report.size(), &root, &error) ||
      !root.isArray()) {
    MLOG_ERROR("webrtc::rtc_stats", "failed to parse stats report: {}",
               error.empty() ? "not an array" : error);
    return {};
  }
  std::vector<RtcStats> out;
  for (const auto& entry : root) {
    if (!entry.isObject() || !entry["type"].isString()) continue;
    out.push_back({entry["type"].asString(), entry["id"].isString() ? entry["id"].asString() : ""});
  }
  return out;
}

}  // namespace webrtc
