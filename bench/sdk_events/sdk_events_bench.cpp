// Conference events per second from four core threads to the host.
//
//   ThroughBridge   the listener record's on_talking_state on 4 threads of
//                   the fake flat library: delegate, proxy (copy of the id),
//                   run loop, drained on this thread into the conference and
//                   the host's listener
//   BareIoContext   the same closure (a copy of the id, then the count)
//                   posted by 4 threads to one io_context run on this thread
//
// Each iteration delivers 4 x 10,000 events; items_per_second is events per
// second, and the line after the table gives the ratio of the two.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvo_sdk/orvo_sdk.h"
#include "orvo_sdk/orvo_sdk_conference.h"
#include "tests/support/fake_flat/fake_flat.h"

namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 10'000;
// Events per second of each, for the ratio.
double g_bridge = 0, g_bare = 0;

double Rate(benchmark::State& state, std::chrono::steady_clock::duration spent) {
  const double seconds = std::chrono::duration<double>(spent).count();
  return seconds > 0 ? static_cast<double>(state.iterations()) * kThreads * kPerThread / seconds
                     : 0;
}

// Wakes the draining thread.
class Wake : public velto::BaseSDKEvent {
 public:
  bool Notify() override {
    {
      std::lock_guard lock(m_);
      signalled_ = true;
    }
    cv_.notify_one();
    return true;
  }
  void Wait() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(1), [&] { return signalled_; });
    signalled_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

struct Host : velto::OrvoSDKConference::Listener, velto::OrvoSDKConference::Callback {
  long events = 0;
  void OnJoined(velto::OrvoSDKErrorCode) override {}
  void OnResult(OrvoOperation, velto::OrvoSDKErrorCode) override {}
  void OnPeerTalkingState(const char*, bool) override { ++events; }
};

void ThroughBridge(benchmark::State& state) {
  velto::ref_ptr<Wake> wake(new Wake);
  velto::OrvoSDKInitialize(velto::OrvoSDKEnvironment::Alpha, velto::OrvoSDKLogLevel::Off,
                           wake.get());
  Host host;
  auto conference = velto::OrvoSDKConference::Make(&host, &host);
  conference->Join("n", "me", "u", "r");
  fake_flat::CompleteJoin(fake_flat::NewHandle(), nullptr, 0, ErrorCodeRs_Ok);
  velto::OrvoSDKRun();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    host.events = 0;
    std::thread core([] {
      fake_flat::Emit(
          [](const OrvoListenerDelegate& l) {
            const OrvoSdkStringView id{"participant-1", 13};
            for (int i = 0; i < kPerThread; ++i) l.on_talking_state(&id, true, l.user_data);
          },
          kThreads);
    });
    while (host.events < kThreads * kPerThread) {
      wake->Wait();
      velto::OrvoSDKRun();
    }
    core.join();
  }
  g_bridge = Rate(state, std::chrono::steady_clock::now() - start);
  state.SetItemsProcessed(state.iterations() * kThreads * kPerThread);
  conference = nullptr;
  fake_flat::Reset();
  velto::OrvoSDKUninitialize();
}

void BareIoContext(benchmark::State& state) {
  boost::asio::io_context io;
  long events = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    events = 0;
    io.restart();
    auto guard = boost::asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        const std::string_view id("participant-1", 13);
        for (int i = 0; i < kPerThread; ++i) {
          boost::asio::post(io, [&events, id = std::string(id)] {
            benchmark::DoNotOptimize(id.data());
            ++events;
          });
        }
      });
    }
    while (events < kThreads * kPerThread) io.run_one();
    guard.reset();
    for (auto& t : threads) t.join();
  }
  g_bare = Rate(state, std::chrono::steady_clock::now() - start);
  state.SetItemsProcessed(state.iterations() * kThreads * kPerThread);
}

}  // namespace

BENCHMARK(ThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareIoContext)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_bare > 0) {
    std::printf("events/s: bridge %.0f, bare io_context %.0f, bridge/bare %.3f\n", g_bridge, g_bare,
                g_bridge / g_bare);
  }
  return 0;
}
