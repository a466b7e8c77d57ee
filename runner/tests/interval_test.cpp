// The two missed-tick modes of Interval on a clock of our own.
#include <gtest/gtest.h>

#include <vector>

#include "runner/interval.h"

namespace runner {
namespace {

using namespace std::chrono_literals;
using Clock = Interval::Clock;
using Missed = Interval::Missed;

// Polls at each offset from the start (ms); gives, per poll, the due
// offsets of the ticks that came out (several when polled repeatedly).
std::vector<std::vector<long>> drive(Missed mode, std::vector<long> polls) {
  const Clock::time_point start{std::chrono::hours(1)};
  Interval interval(100ms, start, mode);
  std::vector<std::vector<long>> out;
  for (long at : polls) {
    auto& got = out.emplace_back();
    const auto now = start + std::chrono::milliseconds(at);
    while (auto due = interval.poll(now))
      got.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*due - start).count());
  }
  return out;
}

TEST(Interval, MissedTicksByMode) {
  struct Case {
    const char* name;
    Missed mode;
    std::vector<long> polls;
    std::vector<std::vector<long>> ticks;
  } cases[] = {
      {"on time, both modes alike", Missed::Delay, {0, 100, 150, 200}, {{0}, {100}, {}, {200}}},
      {"on time, burst", Missed::Burst, {0, 100, 150, 200}, {{0}, {100}, {}, {200}}},
      // Three periods late: the grid catches up at once.
      {"burst", Missed::Burst, {0, 350, 399, 400}, {{0}, {100, 200, 300}, {}, {400}}},
      // The late tick comes once; the next is a full period after its delivery.
      {"delay", Missed::Delay, {0, 350, 449, 450, 550}, {{0}, {100}, {}, {450}, {550}}},
      // A first tick taken late moves the whole grid.
      {"delay, late first tick", Missed::Delay, {30, 129, 130}, {{0}, {}, {130}}},
  };
  for (const auto& c : cases) EXPECT_EQ(drive(c.mode, c.polls), c.ticks) << c.name;
}

TEST(Interval, NextDueFollowsTheMode) {
  const Clock::time_point start{std::chrono::hours(1)};
  Interval delay(100ms, start, Missed::Delay);
  ASSERT_TRUE(delay.poll(start + 250ms));
  EXPECT_EQ(delay.next_due(), start + 350ms);
  Interval burst(100ms, start);
  ASSERT_TRUE(burst.poll(start + 250ms));
  EXPECT_EQ(burst.next_due(), start + 100ms);
}

}  // namespace
}  // namespace runner
