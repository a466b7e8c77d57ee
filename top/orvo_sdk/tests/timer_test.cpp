#include "top/orvo_sdk/src/timer.h"

#include "top/orvo_sdk/src/run_loop.h"
#include "top/orvo_sdk/tests/counting_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

namespace orvo_sdk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CountingEvent;

// Drains `loop` on this thread until `done` holds or the deadline passes.
// It drains before its first wait too: a post made before the call has
// notified already, and the loop notifies again only once drained.
template <class Done>
bool DrainUntil(RunLoop& loop, CountingEvent& event, Done done,
                std::chrono::milliseconds deadline = 5s) {
  const auto end = Clock::now() + deadline;
  int seen = event.notifies();
  loop.Run();
  while (!done()) {
    if (Clock::now() > end) return false;
    event.WaitForNotifies(seen + 1, 10ms);
    seen = event.notifies();
    loop.Run();
  }
  return true;
}

class TimerTest : public ::testing::Test {
 protected:
  RunLoop loop;
  velto::ref_ptr<CountingEvent> event{new CountingEvent};
  void SetUp() override { loop.SetEvent(event.get()); }
};

TEST_F(TimerTest, EqualDeadlinesFireInTheOrderAddedAndCancelledOnesNever) {
  auto timers = TimerContext::Start(loop);
  const auto deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            (Clock::now() + 30ms).time_since_epoch())
                            .count();
  std::string order;
  std::shared_ptr<TimerInfo> cancelled;
  for (char c : std::string("abxc")) {
    auto info = std::make_shared<TimerInfo>();
    info->deadline = deadline;
    info->task = [&order, c] { order += c; };
    if (c == 'x') cancelled = info;
    timers->Insert(std::move(info));
  }
  timers->Cancel(cancelled);
  ASSERT_TRUE(DrainUntil(loop, *event, [&] { return order.size() == 3; }));
  EXPECT_EQ(order, "abc");
  timers->StopAndJoin();
  EXPECT_TRUE(timers->IsStopped());
}

TEST_F(TimerTest, WithinTenMillisecondsIsDueAtOnceBeyondIsWaitedFor) {
  // A 10 ms timer is due at once: one round in which it ran sooner than
  // 10 ms shows it, where one that were waited for would never do so. A
  // loaded machine holds a round up past that now and then (past 15 ms in
  // five rounds in a row, seen), so the rounds go on until one does.
  Clock::duration quickest_ten = Clock::duration::max();
  for (int round = 0; round < 50 && quickest_ten >= 10ms; ++round) {
    const auto start = Clock::now();
    Clock::duration at_ten{}, at_eleven{};
    loop.PostDelayed(11, [&] { at_eleven = Clock::now() - start; });
    loop.PostDelayed(10, [&] { at_ten = Clock::now() - start; });
    ASSERT_TRUE(DrainUntil(loop, *event, [&] {
      return at_ten != Clock::duration{} && at_eleven != Clock::duration{};
    }));
    // Never more than 10 ms early. Which of the two runs first is left to
    // the timer thread: held up past 1 ms, it finds the 11 ms timer due
    // before the 10 ms one is even added.
    EXPECT_GE(at_eleven, 1ms);
    quickest_ten = std::min(quickest_ten, at_ten);
  }
  EXPECT_LT(quickest_ten, 10ms);
}

TEST_F(TimerTest, AnEarlierTimerAddedDuringALongWaitIsHonoured) {
  const auto start = Clock::now();
  bool ten = false;
  Clock::duration one{};
  loop.PostDelayed(10'000, [&] { ten = true; });
  loop.PostDelayed(1'000, [&] { one = Clock::now() - start; });
  ASSERT_TRUE(DrainUntil(loop, *event, [&] { return one != Clock::duration{}; }));
  EXPECT_GE(one, 990ms);
  EXPECT_LT(one, 3s);
  EXPECT_FALSE(ten);
}

TEST_F(TimerTest, HugeDelaysSaturateInsteadOfFiringAtOnce) {
  bool fired = false;
  loop.PostDelayed(std::numeric_limits<std::int64_t>::max(), [&] { fired = true; });
  loop.PostDelayed(std::numeric_limits<std::int64_t>::max() / 1000, [&] { fired = true; });
  bool marker = false;
  loop.PostDelayed(30, [&] { marker = true; });
  ASSERT_TRUE(DrainUntil(loop, *event, [&] { return marker; }));
  EXPECT_FALSE(fired);
}

// Timer posts through the process's run loop, which the test drains here.
class SdkTimerTest : public ::testing::Test {
 protected:
  velto::ref_ptr<CountingEvent> event{new CountingEvent};
  void SetUp() override { RunLoop::Instance().SetEvent(event.get()); }
  void TearDown() override {
    RunLoop::Instance().Clear();
    RunLoop::Instance().SetEvent(nullptr);
  }
};

TEST_F(SdkTimerTest, OnlyTheLatestArmingFiresAndDestructionCancels) {
  int runs = 0;
  const auto start = Clock::now();
  Clock::duration fired_at{};
  {
    Timer timer([&] {
      ++runs;
      fired_at = Clock::now() - start;
    });
    // The superseded arming lies far past the latest one, so that a firing
    // that load holds up (by up to a hundred ms or so) still comes well
    // before it.
    timer.Timeout(400);
    timer.Timeout(50);
    ASSERT_TRUE(DrainUntil(RunLoop::Instance(), *event, [&] { return runs > 0; }));
    EXPECT_GE(fired_at, 40ms);
    EXPECT_LT(fired_at, 400ms);

    bool marker = false;
    RunLoop::Instance().PostDelayed(450, [&] { marker = true; });
    ASSERT_TRUE(DrainUntil(RunLoop::Instance(), *event, [&] { return marker; }));
    EXPECT_EQ(runs, 1);  // the superseded 400 ms arming did nothing

    timer.Timeout(20);
    timer.Cancel();
    timer.Timeout(10'000);
  }
  // Destroyed while armed; a pending arming finds no owner.
  bool marker = false;
  RunLoop::Instance().PostDelayed(40, [&] { marker = true; });
  ASSERT_TRUE(DrainUntil(RunLoop::Instance(), *event, [&] { return marker; }));
  EXPECT_EQ(runs, 1);
}

TEST_F(SdkTimerTest, AFiredTimerWaitsForTheNextDrain) {
  int runs = 0;
  Timer timer([&] { ++runs; });
  timer.Timeout(0);
  ASSERT_TRUE(event->WaitForNotifies(1));
  EXPECT_EQ(runs, 0);
  RunLoop::Instance().Run();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace orvo_sdk
