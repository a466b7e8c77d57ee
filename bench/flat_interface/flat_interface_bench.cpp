// One synchronous export against the media library's own function.
//
//   ExportRoundTrip   orvo_sdk_microphone_volume: the context reference, the
//                     task posted to the context's runner thread, the
//                     calling thread woken with the value
//   DirectCall        microphone_volume on a context of the model's own,
//                     called on this thread
//
// Each iteration times one call; p50_ns and p99_ns are per call, and the
// lines after the table give the ratios of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "orvo_client_binding.h"
#include "platform/mova_rtc/mova_rtc.h"

namespace {

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};
Percentiles g_export, g_direct;

template <class Call>
Percentiles time_calls(benchmark::State& state, Call call) {
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto end = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(end - start).count();
    state.SetIterationTime(ns * 1e-9);
    samples.push_back(ns);
  }
  std::sort(samples.begin(), samples.end());
  Percentiles p;
  if (!samples.empty()) {
    p.p50 = samples[samples.size() / 2];
    p.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
  state.counters["p50_ns"] = p.p50;
  state.counters["p99_ns"] = p.p99;
  return p;
}

void ExportRoundTrip(benchmark::State& state) {
  if (orvo_sdk_init(0, 0, true, 0, "") != ErrorCodeRs_Ok) {
    state.SkipWithError("orvo_sdk_init failed");
    return;
  }
  uint32_t volume = 0;
  g_export = time_calls(state, [&] {
    if (orvo_sdk_microphone_volume(&volume) != ErrorCodeRs_Ok) std::abort();
    benchmark::DoNotOptimize(volume);
  });
  orvo_sdk_cleanup();
}

void DirectCall(benchmark::State& state) {
  mova_ctx ctx = new_pc_context(1, 0, "", 0, nullptr, 0);
  uint32_t volume = 0;
  g_direct = time_calls(state, [&] {
    if (microphone_volume(ctx, &volume) == 0) std::abort();
    benchmark::DoNotOptimize(volume);
  });
  destroy_context(ctx);
}

BENCHMARK(ExportRoundTrip)->UseManualTime()->Iterations(20000);
BENCHMARK(DirectCall)->UseManualTime()->Iterations(20000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_direct.p50 > 0 && g_direct.p99 > 0)
    std::printf("export/direct: p50 %.1fx, p99 %.1fx\n", g_export.p50 / g_direct.p50,
                g_export.p99 / g_direct.p99);
  return 0;
}
