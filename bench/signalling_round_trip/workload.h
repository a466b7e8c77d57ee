// What every measured client does: round trips with a fixed number in
// flight, until a count or a deadline, recording each one's latency.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace signalling_bench {

using Clock = std::chrono::steady_clock;

struct Limits {
  std::size_t depth = 1;      // round trips in flight at once
  std::size_t total = 0;      // stop after this many have started
  Clock::time_point until{};  // or when this passes, whichever comes first
};

// Latencies in nanoseconds, written from any thread into room reserved
// beforehand, so that recording allocates nothing during a run.
class Recorder {
 public:
  explicit Recorder(std::size_t capacity) : slots_(capacity) {}
  void add(Clock::duration d) {
    const auto i = count_.fetch_add(1, std::memory_order_relaxed);
    if (i < slots_.size()) slots_[i] = std::chrono::nanoseconds(d).count();
  }
  void fail() { failures_.fetch_add(1, std::memory_order_relaxed); }
  // The recorded latencies (all of them when the room sufficed).
  std::vector<std::int64_t> take() const {
    const auto n = count_.load() < slots_.size() ? count_.load() : slots_.size();
    return {slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  std::size_t count() const { return count_.load(); }
  std::size_t failures() const { return failures_.load(); }
  void clear() {
    count_ = 0;
    failures_ = 0;
  }

 private:
  std::vector<std::int64_t> slots_;
  std::atomic<std::size_t> count_{0};
  std::atomic<std::size_t> failures_{0};
};

class RoundTripClient {
 public:
  virtual ~RoundTripClient() = default;
  // Blocks the calling thread (not a runtime thread) until the run is over.
  virtual void run(const Limits& limits, Recorder& recorder) = 0;
};

}  // namespace signalling_bench
