// Feeds arbitrary report texts to the statistics reading and to two
// collections in a row, checking what the callers rely on:
//   - one Error record exactly when the text is not one readable JSON array,
//     and then an empty list; the report part of that record is at most 4 KiB;
//   - the list is, in order, what each element gives when read on its own;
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
  std::size_t longest_report = 0;
  bool enabled(const mlog::Metadata&) const override { return true; }
  void log(const mlog::Record& r) override {
    if (r.level != mlog::Level::Error) return;
    ++errors;
    std::string_view m = r.message;
    std::size_t at = m.find("! ");
    if (at == std::string_view::npos) std::abort();
    longest_report = std::max(longest_report, m.size() - at - 2);
  }
  void flush() override {}
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Counting* log = install();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  log->errors = 0;
  log->longest_report = 0;

  auto list = webrtc::RtcStats::parse(text);
  auto doc = orvo::json::Document::parse_complete(text);
  const bool readable = doc && doc->root().is_array();
  check(log->errors == (readable ? 0u : 1u));
  check(log->longest_report <= 4096);
  if (!readable) {
    check(list.empty());
    return 0;
  }
  std::size_t next = 0;
  for (orvo::json::Value element : doc->root().elements()) {
    auto alone = webrtc::read_rtc_stats(element);
    if (!alone) continue;
    check(next < list.size() && list[next] == *alone);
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
