#include "webrtc/rtc_stats/rtc_stats.h"

#include <algorithm>
#include <string>

#include "mlog/log.h"
#include "orvo/json/value.h"
#include "orvo/read/errors.h"
#include "webrtc/rtc_stats/read.h"

namespace webrtc {

namespace {

namespace json = orvo::json;

constexpr std::string_view kTarget = "webrtc::rtc_stats";

// The Error record leaves the machine with the log shipping, and a report
// holds candidate addresses and ICE username fragments: only its head is
// shown, cut at a character boundary.
constexpr std::size_t kLoggedReport = 4096;

// Room made at once: a whole report of the largest connection, while a text
// of many small unknown objects cannot make it reserve much.
constexpr std::size_t kReservedEntries = 64;

std::string_view logged_report(std::string_view report) {
  if (report.size() <= kLoggedReport) return report;
  std::size_t n = kLoggedReport;
  while (n > 0 && (static_cast<unsigned char>(report[n]) & 0xC0) == 0x80) --n;
  return report.substr(0, n);
}

void log_failure(const json::ReadError& error, std::string_view report) {
  MLOG_ERROR(kTarget, "parse stats failed {}! {}", error.to_string(), logged_report(report));
}

// A whole value that is not an array: the reader stops at its first byte.
json::ReadError not_a_sequence(json::Value root, std::string_view report) {
  json::ReadError error = orvo::read::invalid_type(root, "a sequence").error();
  std::size_t start = report.find_first_not_of(" \t\n\r");
  error.place = json::place_of(report, start + 1);
  return error;
}

}  // namespace

std::vector<RtcStats> RtcStats::parse(std::string_view report) {
  auto doc = json::Document::parse_complete(report);
  if (!doc) {
    log_failure(doc.error(), report);
    return {};
  }
  json::Value root = doc->root();
  if (!root.is_array()) {
    log_failure(not_a_sequence(root, report), report);
    return {};
  }
  // Elements that do not read leave no gap: the list is the only sequence
  // built, so no second one is allocated for it.
  std::vector<RtcStats> list;
  list.reserve(std::min<std::size_t>(root.size(), kReservedEntries));
  for (json::Value element : root.elements()) {
    if (auto stats = read_rtc_stats(element)) list.push_back(std::move(*stats));
  }
  return list;
}

}  // namespace webrtc
