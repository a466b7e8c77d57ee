// Feeds arbitrary report texts to the statistics reading and to two
// collections in a row, checking what the callers rely on:
//   - one Error record exactly when the text is not one readable JSON array,
//     and then an empty list; the report part of that record is at most 4 KiB;
//   - the list is, in order, what each element gives when read on its own
//     as a report of one element ("[element]");
//   - the figures stay sane: receive-side loss fractions in [0, 1], rates
//     finite and not negative.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mlog/log.h"
#include "orvo/json/value.h"
#include "webrtc/rtc_stats/history.h"
#include "webrtc/rtc_stats/read.h"
#include "webrtc/rtc_stats/rtc_stats.h"

namespace {

struct Counting final : mlog::Log {
  std::size_t errors = 0;
  std::string last_error;
  bool enabled(const mlog::Metadata&) const override { return true; }
  void log(const mlog::Record& r) override {
    if (r.level != mlog::Level::Error) return;
    ++errors;
    last_error = r.message;
  }
  void flush() override {}
};

// The record ends with "! " and the report: whole when it fits in 4 KiB,
// otherwise its first 4 KiB less a character cut at the end. (The error part
// before it may quote the report, "! " included.)
bool ends_with_logged_report(std::string_view record, std::string_view report) {
  constexpr std::size_t kLogged = 4096;
  auto continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(report[i]) & 0xC0) == 0x80;
  };
  std::size_t n = report.size();
  if (n > kLogged) {
    n = kLogged;
    while (n > 0 && continuation(n)) --n;
  }
  const std::string_view logged = report.substr(0, n);
  return record.size() >= logged.size() + 2 && record.ends_with(logged) &&
         record.substr(record.size() - logged.size() - 2, 2) == "! ";
}

Counting* install() {
  auto owned = std::make_unique<Counting>();
  Counting* raw = owned.get();
  mlog::set_logger(std::move(owned));
  mlog::set_max_level(mlog::LevelFilter::Trace);  // the Info records format every entry
  return raw;
}

void check(bool ok) {
  if (!ok) std::abort();
}

// The texts of the elements of a JSON array that has read: cut at the commas
// outside strings one level down.
std::vector<std::string_view> element_texts(std::string_view array) {
  std::vector<std::string_view> out;
  int depth = 0;
  bool in_string = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < array.size(); ++i) {
    const char c = array[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth == 1) start = i + 1;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) {
        std::string_view last = array.substr(start, i - start);
        if (last.find_first_not_of(" \t\n\r") != std::string_view::npos) out.push_back(last);
        break;
      }
    } else if (c == ',' && depth == 1) {
      out.push_back(array.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Counting* log = install();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  log->errors = 0;

  auto list = webrtc::RtcStats::parse(text);
  auto doc = orvo::json::Document::parse_complete(text);
  const bool readable = doc && doc->root().is_array();
  check(log->errors == (readable ? 0u : 1u));
  if (!readable) check(ends_with_logged_report(log->last_error, text));
  if (!readable) {
    check(list.empty());
    return 0;
  }
  // Each element read as a report of its own gives what it gave in the
  // whole report, or nothing in both.
  const auto elements = element_texts(text);
  check(elements.size() == doc->root().size());
  std::size_t next = 0;
  for (std::string_view element : elements) {
    std::string alone_text = "[";
    alone_text.append(element);
    alone_text += ']';
    log->errors = 0;
    const auto alone = webrtc::RtcStats::parse(alone_text);
    check(log->errors == 0 && alone.size() <= 1);
    if (alone.empty()) continue;
    check(next < list.size() && list[next] == alone[0]);
    ++next;
  }
  check(next == list.size());

  // The two halves of the report as two reports in a row, so that entries
  // of the same id meet their previous ones.
  webrtc::RtcStatsHistory send_history;
  webrtc::RtcStatsHistory receive_history;
  const auto middle = list.begin() + static_cast<std::ptrdiff_t>(list.size() / 2);
  const std::vector<webrtc::RtcStats> halves[] = {{list.begin(), middle}, {middle, list.end()}};
  for (const auto& half : halves) {
    webrtc::SendStatsFigures s;
    send_history.collect_send_stats(half, "fuzz", s);
    check(std::isfinite(s.bytes_per_second) && s.bytes_per_second >= 0);
    webrtc::ReceiveStatsFigures r;
    receive_history.collect_receive_stats(half, "fuzz", r);
    check(std::isfinite(r.bytes_per_second) && r.bytes_per_second >= 0);
    check(r.fraction_lost >= 0 && r.fraction_lost <= 1);
  }
  return 0;
}
