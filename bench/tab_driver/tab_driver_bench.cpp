// SYN -> ACK_SYN round trips through LegacyTabDriver over pipes, against a
// host that only echoes the same frames back.
#include "resources/browser/ie_tab/nativeHost/tabDriver/tests/host_process.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using pelora::tab_driver::testing::HostProcess;

// Each iteration is one SYN sent and one framed reply read, so items processed equals round trips.
// Both benchmarks run this same loop, so their results differ only in the host program.
void RoundTrips(benchmark::State& state, const char* program) {
  // The process id keeps concurrent runs from sharing one platform root. The host gets the root
  // through PELORA_PLATFORM_ROOT, and it is removed once the host has exited.
  const auto root = std::filesystem::temp_directory_path() /
                    ("tab_driver_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  HostProcess host(program, {{"PELORA_PLATFORM_ROOT", root.string()}});
  const std::string syn = R"({"_callId":42,"type":"SYN"})";
  for (auto _ : state) {
    host.Send(syn);
    auto reply = host.Read();
    // A missing reply marks the run as failed and stops the loop, leaving the iterations counted
    // so far.
    if (!reply) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
  // Closing the host's input lets it see end of input, where the echo host's read fails and it
  // returns, so WaitExit can finish.
  host.CloseInput();
  host.WaitExit();
  std::filesystem::remove_all(root);
}

void BM_TabDriverHost(benchmark::State& state) { RoundTrips(state, LEGACY_TAB_DRIVER_PATH); }
void BM_EchoHost(benchmark::State& state) { RoundTrips(state, ECHO_HOST_PATH); }

BENCHMARK(BM_TabDriverHost)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EchoHost)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
