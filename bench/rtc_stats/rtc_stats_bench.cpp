// Reading statistics reports, against nlohmann-json's parse and simdjson's
// DOM parse of the same bytes.
//
//   RtcStatsParse   RtcStats::parse: the JSON read and every entry of the
//                   seven types read into its record, the others left out
//   OrvoJsonParse   only the JSON read beneath it, into the buffered value
//   NlohmannParse   nlohmann::json::parse
//   SimdjsonDom     simdjson's DOM parse, one parser reused (its usual form)
//
// The corpus is made before any benchmark runs, by the media-library model on
// its test clock: one client's five connections (microphone, camera with
// three layers, screen with system audio, the room's mixed audio, a peer's
// screen), one report each every five seconds for a minute. Making it takes
// most of a second; inside a timed loop it would be the measurement.
//
// The run's last lines give the full read's throughput against
// nlohmann-json's parse and simdjson's DOM parse.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <string>
#include <vector>

#include "orvo/json/value.h"
#include "platform/mova_rtc/mova_rtc.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "webrtc/rtc_stats/rtc_stats.h"

namespace {

constexpr int kTicks = 12;

void on_negotiation_needed(uint32_t, void*) {}
void on_ice(uint32_t, void*) {}
void on_candidate(const char*, const char*, int32_t, const char*, void*) {}
void on_ended(void*) {}
void on_release(void*) {}

std::string take(mova_str s) {
  std::string text = s ? c_str(s) : "";
  if (s) destroy_str(s);
  return text;
}

// A corpus made of connections that did not negotiate would measure nothing.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "rtc_stats_bench: %s failed\n", what);
  std::exit(1);
}

void publish(mova_pc pc) {
  std::string offer = take(create_offer(pc, 0));
  check(set_local_description(pc, 0, offer.c_str()) == 0, "set_local_description");
  char* answer = mova_test_make_remote_answer(offer.c_str());
  check(set_remote_description(pc, 2, answer) == 0, "set_remote_description");
  mova_test_free_text(answer);
}

void subscribe(mova_pc pc, bool audio, bool video) {
  char* offer = mova_test_make_remote_offer(audio, video);
  check(set_remote_description(pc, 0, offer) == 0, "set_remote_description");
  mova_test_free_text(offer);
  std::string answer = take(create_answer(pc));
  check(set_local_description(pc, 2, answer.c_str()) == 0, "set_local_description");
}

std::vector<std::string> make_corpus() {
  mova_test_reset();
  mova_test_clock_freeze();
  mova_ctx ctx = new_pc_context(0, 0, "", 0, nullptr, 0);
  mova_listener listener = new_peer_connection_listener(
      on_negotiation_needed, on_ice, on_candidate, on_ended, on_release, nullptr);
  auto connection = [&](uint8_t non_camera, uint32_t substreams, uint8_t screen, uint32_t id) {
    return create_peer_connection(ctx, listener, non_camera, substreams, 0, screen, "bench", 5,
                                  "sender", 6, id);
  };
  mova_pc mic = connection(1, 0, 0, 1);
  mova_pc camera = connection(0, 3, 0, 2);
  mova_pc screen = connection(1, 1, 1, 3);
  mova_pc mixed_audio = connection(0, 0, 0, 4);
  mova_pc peer_screen = connection(0, 0, 0, 5);
  void* camera_source = mova_test_new_media_object();
  void* desktop = mova_test_new_desktop_source();
  void* system_audio = mova_test_new_media_object();
  check(open_microphone(mic) == 0, "open_microphone");
  check(add_video_source(camera, camera_source) == 0, "add_video_source");
  check(add_desktop_source(screen, desktop) == 0, "add_desktop_source");
  check(add_audio_source(screen, system_audio) == 0, "add_audio_source");
  for (mova_pc pc : {mic, camera, screen}) publish(pc);
  subscribe(mixed_audio, true, false);
  subscribe(peer_screen, false, true);
  mova_test_flush_events();
  mova_test_set_loss(2, 0.01);
  mova_test_set_quality_limitation(3, "bandwidth");
  mova_test_set_loss(5, 0.02);
  mova_test_set_frame_rate(5, 15);

  std::vector<std::string> corpus;
  for (int tick = 0; tick < kTicks; ++tick) {
    for (int frame = 0; frame < 15; ++frame) {
      mova_test_push_desktop_frame(desktop, 1920, 1080);
      mova_test_clock_step(5000 / 15);
    }
    mova_test_clock_step(5000 % 15);
    for (mova_pc pc : {mic, camera, screen, mixed_audio, peer_screen})
      corpus.push_back(take(get_stats(pc)));
  }
  for (mova_pc pc : {mic, camera, screen, mixed_audio, peer_screen}) destroy_pc(pc);
  for (void* object : {camera_source, desktop, system_audio}) release_ref_count(object);
  release_ref_count(listener);
  destroy_context(ctx);
  mova_test_flush_events();
  mova_test_clock_resume();
  return corpus;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = make_corpus();
  return texts;
}

std::int64_t corpus_bytes() {
  std::int64_t n = 0;
  for (const auto& text : corpus()) n += static_cast<std::int64_t>(text.size());
  return n;
}

void RtcStatsParse(benchmark::State& state) {
  std::size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    for (const auto& text : corpus()) {
      auto list = webrtc::RtcStats::parse(text);
      entries += list.size();
      benchmark::DoNotOptimize(list.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
  state.counters["reports"] = static_cast<double>(corpus().size());
  state.counters["entries_read"] = static_cast<double>(entries);
  state.counters["corpus_bytes"] = static_cast<double>(corpus_bytes());
}

void OrvoJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : corpus()) {
      auto doc = orvo::json::Document::parse_complete(text);
      benchmark::DoNotOptimize(doc.has_value());
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

void NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : corpus()) {
      auto value = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

void SimdjsonDom(benchmark::State& state) {
  std::vector<simdjson::padded_string> padded;
  for (const auto& text : corpus()) padded.emplace_back(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const auto& text : padded) {
      simdjson::dom::element root;
      if (parser.parse(text).get(root) != simdjson::SUCCESS) state.SkipWithError("simdjson failed");
      benchmark::DoNotOptimize(root);
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

BENCHMARK(RtcStatsParse);
BENCHMARK(OrvoJsonParse);
BENCHMARK(NlohmannParse);
BENCHMARK(SimdjsonDom);

// The console's report, keeping each benchmark's bytes per second (the
// median when repeated, else its one run).
class KeepRates : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end() || run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      auto& kept = rates[run.run_name.function_name];
      if (median || !kept.median) kept = {rate->second.value, median};
    }
  }
  struct Rate {
    double bytes_per_second = 0;
    bool median = false;
  };
  std::map<std::string, Rate> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)corpus();
  KeepRates reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& r = reporter.rates;
  auto mb = [&](const char* name) { return r.count(name) ? r[name].bytes_per_second / 1e6 : 0.0; };
  const double ours = mb("RtcStatsParse");
  std::printf("\nRtcStatsParse %.1f MB/s (10^6 bytes) over %zu reports of %lld bytes\n", ours, corpus().size(),
              static_cast<long long>(corpus_bytes()));
  for (const char* base : {"NlohmannParse", "SimdjsonDom"}) {
    if (ours > 0 && mb(base) > 0)
      std::printf("ratio RtcStatsParse / %-14s %6.2fx  (%.1f MB/s)\n", base, ours / mb(base), mb(base));
  }
  return 0;
}
