#include "runner/receive.h"

namespace runner {

void TimerArm::arm(asio::any_io_executor ex, Interval::Clock::time_point at,
                   const std::shared_ptr<Waker>& waker) {
  timer_.emplace(std::move(ex), at);
  timer_->async_wait([waker](boost::system::error_code ec) {
    if (!ec) waker->notify();
  });
}

void TimerArm::disarm() { timer_.reset(); }

namespace detail {

size_t random_below(size_t n) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

namespace {
// Waits answered at once in a row on this thread, before a forced yield.
constexpr unsigned kBudget = 128;
thread_local unsigned spent = 0;
}  // namespace

bool budget_spent() {
  if (++spent < kBudget) return false;
  spent = 0;
  return true;
}

void budget_reset() { spent = 0; }

}  // namespace detail
}  // namespace runner
