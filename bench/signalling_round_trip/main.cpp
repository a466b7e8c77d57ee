// Request/reply round trips over loopback wss: our signalling client
// against the local signalling server, and a bare Beast client against a
// bare Beast echo server as the baseline, measured in the same run.
//
//   signalling_round_trip_bench [--seconds S] [--repeat R] [--threads T] [--in-flight N]
//
// Every server and every measured scenario runs in a process of its own
// (this program started again with a mode): latency and throughput at 1 and
// 64 in flight (each figure the median of R runs), then peak memory with N (1000) requests in
// flight, held at the server until all have arrived so that all are outstanding at once.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/signalling_round_trip/bare_pair.h"
#include "bench/signalling_round_trip/child.h"
#include "bench/signalling_round_trip/heap_meter.h"
#include "bench/signalling_round_trip/identity_files.h"
#include "bench/signalling_round_trip/ours_client.h"
#include "bench/signalling_round_trip/request_frame.h"
#include "bench/signalling_round_trip/signal_server_child.h"

namespace signalling_bench {
namespace {

namespace asio = boost::asio;
using Args = std::vector<std::string>;
using Figures = std::map<std::string, double>;

// The client's runtime: a few worker threads on one io_context.
struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  explicit Runtime(int n) {
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

std::unique_ptr<RoundTripClient> connect_client(const std::string& kind, asio::io_context& io,
                                                const std::string& url) {
  if (kind == "bare") return connect_bare_client(io, url, custom_event_frame());
  if (kind == "ours") return connect_ours_client(io, url);
  return nullptr;
}

double percentile_us(const std::vector<std::int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return static_cast<double>(sorted[rank - 1]) / 1000.0;
}

// load <client> <url> <depth> <seconds> <threads>
int measure_load(const Args& a) {
  const std::size_t depth = std::stoul(a[3]);
  const double seconds = std::stod(a[4]);
  Runtime rt(std::stoi(a[5]));
  auto client = connect_client(a[1], rt.io, a[2]);
  if (!client) {
    std::fprintf(stderr, "%s: connect to %s failed\n", a[1].c_str(), a[2].c_str());
    return 1;
  }
  Recorder recorder(static_cast<std::size_t>(400'000 * (seconds + 1)));
  const auto for_time = [](double s) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  client->run({depth, SIZE_MAX, for_time(0.5)}, recorder);  // warm-up
  recorder.clear();
  const auto start = Clock::now();
  client->run({depth, SIZE_MAX, for_time(seconds)}, recorder);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  auto latencies = recorder.take();
  std::sort(latencies.begin(), latencies.end());
  std::printf(
      "round_trips=%zu seconds=%.3f median_us=%.2f p99_us=%.2f per_second=%.0f failures=%zu\n",
      recorder.count(), elapsed, percentile_us(latencies, 0.5), percentile_us(latencies, 0.99),
      static_cast<double>(recorder.count()) / elapsed, recorder.failures());
  return recorder.failures() == 0 ? 0 : 1;
}

// The live heap once the runtime has finished releasing what a run left
// (its last frames go after the run has returned).
std::int64_t settled_live() {
  auto last = heap_now().live;
  for (int still = 0, i = 0; still < 3 && i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto now = heap_now().live;
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

// memory <client> <url> <in-flight> <threads>: "ready" once connected and
// warm, then waits for "go" (the server holds its answers by then).
int measure_memory(const Args& a) {
  const std::size_t n = std::stoul(a[3]);
  Runtime rt(std::stoi(a[4]));
  auto client = connect_client(a[1], rt.io, a[2]);
  if (!client) {
    std::fprintf(stderr, "%s: connect to %s failed\n", a[1].c_str(), a[2].c_str());
    return 1;
  }
  Recorder recorder(n + 256);
  client->run({1, 256, Clock::time_point::max()}, recorder);  // warm-up
  recorder.clear();
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  if (!std::getline(std::cin, line) || line != "go") return 1;

  // On before the figures start: its first lookup loads the unwinder.
  tls_attribution(true);
  const auto tls_base = tls_allocations();
  const auto base = heap_now();
  const auto harness_base = harness_now();
  reset_heap_peak();
  const bool rss_reset = reset_rss_peak();
  const auto rss_base = rss_bytes();
  client->run({n, n, Clock::time_point::max()}, recorder);
  tls_attribution(false);
  const auto after = heap_now();
  const auto harness = harness_now();
  const auto tls = tls_allocations() - tls_base;
  const auto heap = after.peak - base.live;
  const auto rss = rss_peak_bytes() - rss_base;
  // Then the same burst again, answered at once, nine times: the live heap
  // after the first burst and after the tenth, above the idle figure.
  const auto live_after_1 = settled_live() - base.live;
  for (int i = 0; i < 9; ++i) client->run({n, n, Clock::time_point::max()}, recorder);
  const auto live_after_10 = settled_live() - base.live;
  std::printf(
      "heap_bytes=%lld rss_bytes=%lld allocations=%lld harness_bytes=%lld harness_allocations=%lld "
      "tls_allocations=%lld live_after_1=%lld live_after_10=%lld completed=%zu failures=%zu "
      "rss_peak_reset=%d\n",
      static_cast<long long>(heap), static_cast<long long>(rss),
      static_cast<long long>(after.allocations - base.allocations),
      static_cast<long long>(harness.bytes - harness_base.bytes),
      static_cast<long long>(harness.allocations - harness_base.allocations),
      static_cast<long long>(tls), static_cast<long long>(live_after_1), static_cast<long long>(live_after_10),
      recorder.count(), recorder.failures(), rss_reset ? 1 : 0);
  return recorder.failures() == 0 ? 0 : 1;
}

// server <signal|echo|answer> <folder with the identity>
int serve(const Args& a) {
  const auto identity = read_identity(a[2]);
  if (a[1] == "signal") return run_signal_server(identity);
  return run_bare_server(identity, a[1] == "answer");
}

Figures parse_figures(const std::string& line) {
  Figures f;
  std::istringstream in(line);
  std::string field;
  while (in >> field) {
    if (auto eq = field.find('='); eq != std::string::npos)
      f[field.substr(0, eq)] = std::atof(field.c_str() + eq + 1);
  }
  return f;
}

struct Server {
  Child process;
  std::string url;
  explicit Server(const std::string& kind, const std::filesystem::path& dir)
      : process({"server", kind, dir.string()}) {
    const auto line = process.read_line();
    unsigned port = 0;
    if (!line || std::sscanf(line->c_str(), "port %u", &port) != 1)
      throw std::runtime_error(kind + " server did not start");
    url = "wss://127.0.0.1:" + std::to_string(port) + "/signal";
  }
};

struct Side {
  const char* label;
  const char* client;
  const char* server;
};
constexpr Side kOurs{"ours", "ours", "signal"};
constexpr Side kBare{"bare", "bare", "echo"};
// Split the gap: the bare client against our server, and our client
// against a server as bare as the echo.
constexpr Side kBareToOurServer{"bare client, our server", "bare", "signal"};
constexpr Side kOursToBareServer{"ours, bare server", "ours", "answer"};
constexpr Side kLoadSides[] = {kOurs, kBare, kBareToOurServer, kOursToBareServer};

std::optional<Figures> run_load(const Side& side, std::size_t depth, double seconds, int threads,
                                const std::filesystem::path& dir) {
  Server server(side.server, dir);
  Child client({"load", side.client, server.url, std::to_string(depth), std::to_string(seconds),
                std::to_string(threads)});
  auto line = client.read_line();
  const int status = client.finish();
  if (!line || status != 0) return std::nullopt;
  return parse_figures(*line);
}

std::optional<Figures> run_memory(const Side& side, std::size_t n, int threads,
                                  const std::filesystem::path& dir) {
  Server server(side.server, dir);
  Child client({"memory", side.client, server.url, std::to_string(n), std::to_string(threads)});
  if (client.read_line() != "ready") return std::nullopt;
  server.process.write_line("hold " + std::to_string(n));
  if (server.process.read_line() != "held") return std::nullopt;
  client.write_line("go");
  auto line = client.read_line();
  const int status = client.finish();
  if (!line || status != 0) return std::nullopt;
  return parse_figures(*line);
}

double ratio(double ours, double bare) { return bare != 0 ? ours / bare : 0; }

// The median over repeated runs of one figure.
double median_of(const std::vector<Figures>& runs, const std::string& key) {
  std::vector<double> v;
  for (const auto& f : runs) v.push_back(f.at(key));
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int drive(const Args& a) {
  double seconds = 5;
  int threads = 2;
  std::size_t in_flight = 1000;
  int repeat = 3;
  for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
    if (a[i] == "--seconds")
      seconds = std::stod(a[i + 1]);
    else if (a[i] == "--threads")
      threads = std::stoi(a[i + 1]);
    else if (a[i] == "--in-flight")
      in_flight = std::stoul(a[i + 1]);
    else if (a[i] == "--repeat")
      repeat = std::max(1, std::stoi(a[i + 1]));
  }
  const auto dir = std::filesystem::temp_directory_path() /
                   ("signalling_round_trip_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  pelora::tests::TestCa ca;
  ca.write_certificate(dir / "ca.pem");
  write_identity(dir, ca.issue({}));
  ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");

  std::printf(
      "signalling round trips over loopback wss: %.1f s per run, median of %d runs, "
      "%d client threads, %u cores\n\n",
      seconds, repeat, threads, std::thread::hardware_concurrency());
  std::printf("%-10s %-24s %12s %12s %14s\n", "in flight", "client", "median us", "p99 us",
              "round trips/s");
  int failed = 0;
  for (std::size_t depth : {std::size_t{1}, std::size_t{64}}) {
    // Sides take turns, so that a slow spell of the machine hits all alike.
    std::map<std::string, std::vector<Figures>> runs;
    for (int r = 0; r < repeat; ++r) {
      for (const Side& side : kLoadSides) {
        if (auto f = run_load(side, depth, seconds, threads, dir)) {
          runs[side.label].push_back(*f);
        } else {
          std::printf("%-10zu %-24s run %d failed\n", depth, side.label, r + 1);
          ++failed;
        }
      }
    }
    std::map<std::string, Figures> row;
    for (const Side& side : kLoadSides) {
      if (runs[side.label].empty()) continue;
      auto& f = row[side.label];
      for (const char* key : {"median_us", "p99_us", "per_second"})
        f[key] = median_of(runs[side.label], key);
      std::printf("%-10zu %-24s %12.1f %12.1f %14.0f\n", depth, side.label, f["median_us"],
                  f["p99_us"], f["per_second"]);
    }
    // Against the bare pair; against the bare client on our server, and
    // our client on the bare server against the bare pair: the last two
    // are our client's share alone.
    struct Ratio {
      const Side* ours;
      const Side* base;
      const char* label;
    };
    for (const Ratio& r : {Ratio{&kOurs, &kBare, "ratio ours / bare"},
                           Ratio{&kOurs, &kBareToOurServer, "ratio ours / bare client"},
                           Ratio{&kOursToBareServer, &kBare, "ratio on the bare server"}}) {
      if (!row.count(r.ours->label) || !row.count(r.base->label)) continue;
      auto& o = row[r.ours->label];
      auto& b = row[r.base->label];
      std::printf("%-10zu %-24s %11.2fx %11.2fx %13.2fx\n", depth, r.label,
                  ratio(o["median_us"], b["median_us"]), ratio(o["p99_us"], b["p99_us"]),
                  ratio(o["per_second"], b["per_second"]));
    }
  }

  std::printf("\npeak memory with %zu requests in flight, above the connected idle client\n",
              in_flight);
  std::printf("%-24s %14s %14s %14s %16s %16s %16s\n", "client", "heap bytes", "per request",
              "peak RSS bytes", "allocs / request", "after 1 burst", "after 10 bursts");
  std::map<std::string, Figures> mem;
  for (const Side& side : {kOurs, kBare}) {
    auto f = run_memory(side, in_flight, threads, dir);
    if (!f) {
      std::printf("%-24s failed\n", side.label);
      ++failed;
      continue;
    }
    mem[side.label] = *f;
    const auto per = [&](const char* key) { return (*f)[key] / static_cast<double>(in_flight); };
    std::printf("%-24s %14.0f %14.0f %14.0f %16.1f %16.0f %16.0f%s\n", side.label,
                (*f)["heap_bytes"], per("heap_bytes"), (*f)["rss_bytes"], per("allocations"),
                (*f)["live_after_1"], (*f)["live_after_10"],
                (*f)["rss_peak_reset"] == 1 ? "" : "  (RSS peak not reset: from start)");
    // The harness's worker coroutines and requests, and what is left.
    if ((*f)["harness_allocations"] > 0) {
      std::printf("%-24s %14.0f %14.0f %14s %16.1f\n", "  of it the harness",
                  (*f)["harness_bytes"], per("harness_bytes"), "", per("harness_allocations"));
      std::printf("%-24s %14.0f %14.0f %14s %16.1f\n", "  of it the client",
                  (*f)["heap_bytes"] - (*f)["harness_bytes"],
                  per("heap_bytes") - per("harness_bytes"), "",
                  per("allocations") - per("harness_allocations"));
    }
    // Of the allocations, those the TLS library makes for its records.
    std::printf("%-24s %14s %14s %14s %16.1f\n", "  of it the TLS library", "", "", "",
                per("tls_allocations"));
  }
  if (mem.count(kOurs.label) && mem.count(kBare.label)) {
    std::printf("%-24s %13.2fx %14s %13.2fx\n", "ratio ours / bare",
                ratio(mem[kOurs.label]["heap_bytes"], mem[kBare.label]["heap_bytes"]), "",
                ratio(mem[kOurs.label]["rss_bytes"], mem[kBare.label]["rss_bytes"]));
  }
  std::filesystem::remove_all(dir);
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace signalling_bench

int main(int argc, char** argv) {
  using namespace signalling_bench;
  const Args args(argv + 1, argv + argc);
  const std::string mode = args.empty() ? "" : args[0];
  // Only the memory runs read the heap figures.
  if (mode != "memory") stop_heap_counting();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    if (mode == "server" && args.size() == 3) return serve(args);
    if (mode == "load" && args.size() == 6) return measure_load(args);
    if (mode == "memory" && args.size() == 5) return measure_memory(args);
    return drive(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "signalling_round_trip_bench: %s\n", e.what());
    return 1;
  }
}
