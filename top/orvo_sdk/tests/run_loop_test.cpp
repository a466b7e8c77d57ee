/*
 * Exercises the task queue behind the SDK's run calls. A post is dropped while no sink is set;
 * otherwise it notifies the sink only when it makes an empty queue non-empty. Run executes the
 * batch present when it starts, RunOnce runs one task, and Clear and Shutdown drop tasks. The loop
 * holds its own reference on the sink. Tracked tells destroyed-but-unrun tasks apart.
 */
#include "top/orvo_sdk/src/run_loop.h"

#include "top/orvo_sdk/tests/counting_event.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvo_sdk {
namespace {

using testing::CountingEvent;

// Counts how many of its kind were destroyed, to tell unrun tasks apart.
struct Tracked {
  int* destroyed;
  explicit Tracked(int* d) : destroyed(d) {}
  // The move leaves the source null, so a task moved into the queue bumps the count once, when its
  // last copy goes.
  Tracked(Tracked&& o) noexcept : destroyed(std::exchange(o.destroyed, nullptr)) {}
  ~Tracked() {
    if (destroyed) ++*destroyed;
  }
};

TEST(RunLoop, OneNotifyPerBurstAndNothingBeforeASink) {
  RunLoop loop;
  int ran = 0;
  loop.Post([&] { ++ran; });
  EXPECT_TRUE(loop.IsEmpty());  // no sink: dropped

  velto::ref_ptr<CountingEvent> event(new CountingEvent);
  loop.SetEvent(event.get());
  for (int i = 0; i < 11; ++i) loop.Post([&] { ++ran; });
  // Eleven posts in one burst give one notify, since only the first found the queue empty.
  EXPECT_EQ(event->notifies(), 1);
  loop.Run();
  EXPECT_EQ(ran, 11);
  loop.Post([&] { ++ran; });
  // Run emptied the queue, so this post notifies again.
  EXPECT_EQ(event->notifies(), 2);
}

TEST(RunLoop, RunOnceSaysWhetherMoreWaitAndKeepsOrder) {
  RunLoop loop;
  velto::ref_ptr<CountingEvent> event(new CountingEvent);
  loop.SetEvent(event.get());
  EXPECT_FALSE(loop.RunOnce());
  std::string order;
  for (char c : std::string("abc")) loop.Post([&order, c] { order += c; });
  // RunOnce reports whether tasks remain after the one it ran. With three queued it answers true,
  // true, then false as the last one runs.
  EXPECT_TRUE(loop.RunOnce());
  EXPECT_TRUE(loop.RunOnce());
  EXPECT_FALSE(loop.RunOnce());
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(event->notifies(), 1);
  loop.Post([] {});
  EXPECT_EQ(event->notifies(), 2);
}

TEST(RunLoop, TasksPostedDuringRunWaitForTheNextRunAndNotifyAgain) {
  RunLoop loop;
  velto::ref_ptr<CountingEvent> event(new CountingEvent);
  loop.SetEvent(event.get());
  std::string order;
  loop.Post([&] {
    order += "1";
    // Posted while the batch runs, this lands in an empty queue. It notifies a second time and
    // runs only on the next Run.
    loop.Post([&] { order += "3"; });
  });
  loop.Post([&] { order += "2"; });
  loop.Run();
  EXPECT_EQ(order, "12");
  EXPECT_EQ(event->notifies(), 2);
  loop.Run();
  EXPECT_EQ(order, "123");
}

TEST(RunLoop, AThrowingTaskDestroysTheRestOfItsBatchUnrun) {
  RunLoop loop;
  velto::ref_ptr<CountingEvent> event(new CountingEvent);
  loop.SetEvent(event.get());
  int ran = 0, destroyed = 0;
  loop.Post([&] { ++ran; });
  loop.Post([] { throw std::runtime_error("task"); });
  loop.Post([&, t = Tracked(&destroyed)] { ++ran; });
  // The first task ran and the throw escapes Run. The third is destroyed without running, and
  // nothing is left queued.
  EXPECT_THROW(loop.Run(), std::runtime_error);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(loop.IsEmpty());
}

TEST(RunLoop, ClearDropsTasksButKeepsTheSink) {
  RunLoop loop;
  velto::ref_ptr<CountingEvent> event(new CountingEvent);
  loop.SetEvent(event.get());
  int destroyed = 0, ran = 0;
  loop.Post([t = Tracked(&destroyed), &ran] { ++ran; });
  loop.Clear();
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(loop.IsEmpty());
  loop.Post([&] { ++ran; });
  // One notify comes from the first post, and one from this post after Clear emptied the queue.
  EXPECT_EQ(event->notifies(), 2);
  loop.Run();
  EXPECT_EQ(ran, 1);
}

TEST(RunLoop, SetEventHoldsTheNewSinkAndLetsTheOldOneGo) {
  std::atomic<int> destroyed = 0;
  RunLoop loop;
  // SetEvent takes its own reference, so replacing this sink releases its last one. Setting the
  // same sink again changes nothing. Shutdown lets go of the loop's reference while second still
  // holds one.
  loop.SetEvent(new CountingEvent(&destroyed));  // the loop holds the only reference
  EXPECT_EQ(destroyed, 0);
  velto::ref_ptr<CountingEvent> second(new CountingEvent(&destroyed));
  loop.SetEvent(second.get());
  EXPECT_EQ(destroyed, 1);
  loop.SetEvent(second.get());  // the same sink: no change of counts
  loop.Shutdown();
  EXPECT_EQ(destroyed, 1);
  second = nullptr;
  EXPECT_EQ(destroyed, 2);
  loop.Post([] {});
  EXPECT_TRUE(loop.IsEmpty());  // no sink after Shutdown
}

TEST(RunLoop, DestroyedWithQueuedTasksAndPendingTimers) {
  int destroyed = 0;
  std::atomic<int> sinks = 0;
  {
    RunLoop loop;
    loop.SetEvent(new CountingEvent(&sinks));
    loop.Post([t = Tracked(&destroyed)] {});
    loop.PostDelayed(0, [] {});
    loop.PostDelayed(60'000, [] {});
  }
  // Destroying the loop destroys the unrun task and releases the sink; the delayed tasks carry
  // nothing counted.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(sinks, 1);
}

TEST(RunLoop, ManyThreadsPostWhileOneDrains) {
  RunLoop loop;
  velto::ref_ptr<CountingEvent> event(new CountingEvent);
  loop.SetEvent(event.get());
  constexpr int kThreads = 8, kEach = 500;
  std::atomic<int> ran = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) loop.Post([&] { ++ran; });
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Drains while the posters run, bounded by a ten second deadline, and Run picks up what remains
  // after the join. The number of notifies depends on timing, so only at least one is required.
  while (ran < kThreads * kEach && std::chrono::steady_clock::now() < deadline) {
    if (!loop.RunOnce()) std::this_thread::yield();
  }
  for (auto& p : posters) p.join();
  loop.Run();
  EXPECT_EQ(ran, kThreads * kEach);
  EXPECT_GE(event->notifies(), 1);
}

}  // namespace
}  // namespace orvo_sdk
