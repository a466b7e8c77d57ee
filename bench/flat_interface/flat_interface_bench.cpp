// One synchronous export against the media library's own function, and one
// join through the flat interface against the signalling join alone.
//
//   ExportRoundTrip   orvo_sdk_microphone_volume: the context reference, the
//                     task posted to the context's runner thread, the
//                     calling thread woken with the value
//   DirectCall        microphone_volume on a context of the model's own,
//                     called on this thread
//   JoinToJoined      orvo_sdk_join until on_joined: the checks and copies,
//                     the join task, the signalling join and every actor
//                     of the conference started
//   ClientJoin        OrvoClient::join alone until its JOINED reply
//
// Both joins go to the alpha host, which the platform root's internet
// settings send to a local wss signalling server; the leave after each join
// is not timed. Each iteration times one call or join; p50_ns and p99_ns
// are per call, and the lines after the table give the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "orvo/session/orvo_client.h"
#include "orvo_client_binding.h"
#include "platform/mova_rtc/mova_rtc.h"
#include "tests/support/certificates.h"
#include "tests/support/internet_settings.h"
#include "tests/support/runtime.h"
#include "tests/support/signal_server.h"

namespace {

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};
Percentiles g_export, g_direct, g_join, g_client_join;

using Clock = std::chrono::steady_clock;
double ns_since(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// `measure()` gives one sample in nanoseconds.
template <class Measure>
Percentiles time_samples(benchmark::State& state, Measure measure) {
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const double ns = measure();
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

template <class Call>
Percentiles time_calls(benchmark::State& state, Call call) {
  return time_samples(state, [&] {
    const auto start = Clock::now();
    call();
    return ns_since(start);
  });
}

// A local wss server behind the alpha host, for this process.
struct LocalRoom {
  pelora::tests::TestCa ca;
  std::filesystem::path root;
  std::optional<pelora::tests::SignalServer> server;

  LocalRoom() {
    char dir[] = "/tmp/flat_interface_bench_XXXXXX";
    root = mkdtemp(dir);
    server.emplace(ca.issue({.names = {"signal-alpha.pelora.net"}}));
    pelora::tests::InternetSettings settings;
    ca.trust_in_process(root / "ca.pem");
    settings.hosts = {"signal-alpha.pelora.net"};
    settings.port = server->port();
    pelora::tests::write_internet_settings(root, settings);
    ::setenv("PELORA_PLATFORM_ROOT", root.c_str(), 1);
  }
  ~LocalRoom() {
    server.reset();
    std::filesystem::remove_all(root);
  }
};

// What the callbacks of one join report, to the waiting bench thread.
struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  OrvoConference* conference = nullptr;
  int joined = 0, results = 0;
  ErrorCodeRs code = 0;

  template <class Pred>
  void wait(Pred pred) {
    std::unique_lock lock(mutex);
    changed.wait(lock, pred);
  }
};

void JoinToJoined(benchmark::State& state) {
  LocalRoom room;
  if (orvo_sdk_init(0, 0, true, 0, "") != ErrorCodeRs_Ok) {
    state.SkipWithError("orvo_sdk_init failed");
    return;
  }
  Waiter w;
  OrvoCallbackDelegate callback = orvo_sdk_default_callback();
  callback.user_data = &w;
  callback.on_joined = [](OrvoConference* c, const OrvoUserSummarizer*, uint32_t, ErrorCodeRs code,
                          void* u) {
    auto* w = static_cast<Waiter*>(u);
    std::lock_guard lock(w->mutex);
    w->conference = c;
    w->code = code;
    ++w->joined;
    w->changed.notify_all();
  };
  callback.on_result = [](OrvoOperation, ErrorCodeRs, void* u) {
    auto* w = static_cast<Waiter*>(u);
    std::lock_guard lock(w->mutex);
    ++w->results;
    w->changed.notify_all();
  };
  const OrvoListenerDelegate listener = orvo_sdk_default_listener();
  const OrvoSdkJoinParam param = {"Bench", "bench", "user-token", "room-token"};
  g_join = time_samples(state, [&] {
    const int joins = w.joined, results = w.results;
    const auto start = Clock::now();
    if (orvo_sdk_join(&param, &listener, &callback) != ErrorCodeRs_Ok) std::abort();
    w.wait([&] { return w.joined > joins; });
    const double ns = ns_since(start);
    if (w.code != ErrorCodeRs_Ok) std::abort();
    orvo_sdk_quit(w.conference, &callback);
    w.wait([&] { return w.results > results; });
    orvo_sdk_release(w.conference);
    return ns;
  });
  orvo_sdk_cleanup();
}

void ClientJoin(benchmark::State& state) {
  LocalRoom room;
  pelora::tests::Runtime runtime;
  g_client_join = time_samples(state, [&] {
    const auto start = Clock::now();
    auto joined = runtime.run([] {
      return orvo::OrvoClient::join("Bench", "bench", "user-token", "room-token",
                                    orvo::SignalEnv::preset(0));
    });
    const double ns = ns_since(start);
    if (!joined) std::abort();
    runtime.run([&]() -> asio::awaitable<void> { co_await joined->client.leave(); });
    return ns;
  });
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
BENCHMARK(JoinToJoined)->UseManualTime()->Iterations(300);
BENCHMARK(ClientJoin)->UseManualTime()->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_direct.p50 > 0 && g_direct.p99 > 0)
    std::printf("export/direct: p50 %.1fx, p99 %.1fx\n", g_export.p50 / g_direct.p50,
                g_export.p99 / g_direct.p99);
  if (g_client_join.p50 > 0 && g_client_join.p99 > 0)
    std::printf("join/client join: p50 %.2fx, p99 %.2fx\n", g_join.p50 / g_client_join.p50,
                g_join.p99 / g_client_join.p99);
  return 0;
}
