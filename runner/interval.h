// A periodic tick on a fixed grid from its start. Ticks that fell due while
// nobody looked come out back to back until the grid has caught up.
#pragma once

#include <chrono>
#include <optional>

namespace runner {

class Interval {
 public:
  using Clock = std::chrono::steady_clock;

  // The first tick is due at `start`.
  explicit Interval(Clock::duration period, Clock::time_point start = Clock::now())
      : period_(period), next_(start) {}

  // The instant at which the next tick was due, if it is due by `now`.
  std::optional<Clock::time_point> poll(Clock::time_point now = Clock::now()) {
    if (now < next_) return std::nullopt;
    auto due = next_;
    next_ += period_;
    return due;
  }
  Clock::time_point next_due() const { return next_; }

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace runner
