// A periodic tick from its start, in one of two modes for a tick that fell
// due while nobody looked:
//  - Burst: the ticks stay on a fixed grid, and missed ones come out back to
//    back until the grid has caught up (the mailbox's statistics tick);
//  - Delay: the missed tick comes once, late, and the next one is due one
//    full period after that late delivery; missed ticks are not made up.
#pragma once

#include <chrono>
#include <optional>

namespace runner {

class Interval {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Missed { Burst, Delay };

  // The first tick is due at `start`.
  explicit Interval(Clock::duration period, Clock::time_point start = Clock::now(),
                    Missed missed = Missed::Burst)
      : period_(period), next_(start), missed_(missed) {}

  // The instant at which the next tick was due, if it is due by `now`.
  std::optional<Clock::time_point> poll(Clock::time_point now = Clock::now()) {
    if (now < next_) return std::nullopt;
    auto due = next_;
    next_ = (missed_ == Missed::Delay && now > next_ ? now : next_) + period_;
    return due;
  }
  Clock::time_point next_due() const { return next_; }

 private:
  Clock::duration period_;
  Clock::time_point next_;
  Missed missed_;
};

}  // namespace runner
