// The runtime primitives under several worker threads.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include <array>
#include <atomic>
#include <optional>
#include <thread>

#include "runner/async_mutex.h"
#include "runner/channel.h"
#include "runner/oneshot.h"
#include "runner/strand.h"
#include "runner/tests/run_async.h"
#include "runner/tests/sleep.h"
#include "runner/timings.h"
#include "runner/waker.h"
#include "runner/watch.h"

namespace runner {
namespace {

using testing::run_async;
using testing::sleep_for;
using namespace std::chrono_literals;

TEST(Timings, DefaultsAreTheSystemsDeadlines) {
  Timings t;
  EXPECT_EQ(t.reply_timeout, 60s);
  EXPECT_EQ(t.silence_timeout, 20s);
  EXPECT_EQ(t.stats_interval, 5s);
  EXPECT_EQ(t.recovery_window, 50s);
  EXPECT_EQ(t.connect_timeout, 30s);
  EXPECT_EQ(t.close_timeout, 5s);
  EXPECT_EQ(t.recovery_pause, 2s);
  EXPECT_EQ(t.layer_climb_after, 10s);
  EXPECT_EQ(t.no_render_limit, 29s);
}

TEST(Strand, OverTheIoContextUnderTheExecutorOrNone) {
  asio::io_context io;
  const auto plain = io.get_executor();
  const auto tracked = asio::require(plain, asio::execution::outstanding_work.tracked);
  const asio::any_io_executor cases[] = {
      plain, tracked, asio::make_strand(plain),
      asio::make_strand(asio::any_io_executor(tracked))};
  for (const auto& executor : cases) {
    const auto strand = runner::make_strand(executor);
    ASSERT_TRUE(strand);
    EXPECT_EQ(&strand->get_inner_executor().context(), &io);
    // Untracked: a connection's strand keeps no runtime from ending.
    EXPECT_EQ(asio::query(*strand, asio::execution::outstanding_work),
              asio::execution::outstanding_work.untracked);
  }
  asio::thread_pool pool(1);
  EXPECT_FALSE(runner::make_strand(asio::any_io_executor(pool.get_executor())));
}

TEST(Channel, ManyProducersInOrderPerProducerThenClosedWhenSendersGo) {
  auto [tx, rx] = channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(p * 10000 + i));
    });
  { auto gone = std::move(tx); }
  auto got = run_async([](Receiver<int>& r) -> asio::awaitable<std::vector<int>> {
    std::vector<int> all;
    while (auto v = co_await r.recv()) all.push_back(*v);
    co_return all;
  }(rx));
  for (auto& t : producers) t.join();
  ASSERT_EQ(got.size(), 4000u);
  std::vector<int> last(4, -1);
  for (int v : got) {
    EXPECT_GT(v % 10000, last[v / 10000]);
    last[v / 10000] = v % 10000;
  }
}

TEST(Channel, SendAfterReceiverGoneGivesTheItemBackAndWakesClosedWaiters) {
  auto [tx, rx] = channel<std::unique_ptr<int>>();
  std::atomic<bool> saw_closed{false};
  run_async([](Sender<std::unique_ptr<int>> tx, Receiver<std::unique_ptr<int>> rx,
               std::atomic<bool>& saw) -> asio::awaitable<void> {
    asio::co_spawn(co_await asio::this_coro::executor,
                   [](Sender<std::unique_ptr<int>> t, std::atomic<bool>& s) -> asio::awaitable<void> {
                     co_await t.closed();
                     s = true;
                   }(tx, saw),
                   asio::detached);
    co_await sleep_for(10ms);
    EXPECT_TRUE(tx.send(std::make_unique<int>(1)));
    rx.close();  // the queued item is destroyed
    auto back = tx.send(std::make_unique<int>(7));
    EXPECT_TRUE(!back && *back.error() == 7);
    co_await sleep_for(10ms);
  }(std::move(tx), std::move(rx), saw_closed));
  EXPECT_TRUE(saw_closed);
}

TEST(Oneshot, ValueOrClosedWhenTheSenderGoesWithout) {
  auto [tx, rx] = oneshot<std::string>();
  std::thread([tx = std::move(tx)]() mutable { tx.send("reply"); }).join();
  EXPECT_EQ(run_async(rx.wait()), "reply");
  auto [tx2, rx2] = oneshot<std::string>();
  std::thread([t = std::move(tx2)] {}).join();
  EXPECT_EQ(run_async(rx2.wait()), std::nullopt);
}

// A value that counts its live copies; `Pad` makes it large enough to be
// held behind a pointer, or small enough to sit in the slot.
template <std::size_t Pad>
struct Counted {
  static inline std::atomic<int> live{0};
  int id = 0;
  std::array<char, Pad> pad{};
  explicit Counted(int i) : id(i) { ++live; }
  Counted(Counted&& o) noexcept : id(o.id), pad(o.pad) { ++live; }
  Counted& operator=(Counted&&) = delete;  // a slot must not need it
  ~Counted() { --live; }
};

// Each way a slot can end frees its value exactly once, whether the value
// sits in the slot or behind a pointer.
template <class V>
void each_end_frees_the_value_once() {
  {  // the receiver went first: the send fails and drops the value
    auto slot = oneshot<V>();
    { auto gone = std::move(slot.second); }
    EXPECT_FALSE(slot.first.send(V(1)));
    EXPECT_TRUE(slot.first.is_closed());
  }
  EXPECT_EQ(V::live, 0);
  {  // sent, never taken
    auto slot = oneshot<V>();
    EXPECT_TRUE(slot.first.send(V(2)));
    EXPECT_EQ(V::live, 1);
  }
  EXPECT_EQ(V::live, 0);
  {  // sent and taken; then the slot reads as closed
    auto slot = oneshot<V>();
    EXPECT_TRUE(slot.first.send(V(3)));
    EXPECT_TRUE(slot.second.ready());
    auto p = slot.second.poll();
    ASSERT_TRUE(p.item);
    EXPECT_EQ(p.item->id, 3);
    EXPECT_TRUE(slot.second.poll().closed);
  }
  EXPECT_EQ(V::live, 0);
}

TEST(Oneshot, EachEndFreesTheValueOnceInPlaceOrBoxed) {
  static_assert(!detail::OneshotValue<Counted<4>>::boxed && detail::OneshotValue<Counted<256>>::boxed,
                "both ways of holding a value are exercised");
  each_end_frees_the_value_once<Counted<4>>();
  each_end_frees_the_value_once<Counted<256>>();
}

// A send from another thread racing the start of the wait, many times:
// the value always arrives whole and the wait always ends.
template <class V>
void sends_race_the_wait() {
  for (int round = 0; round < 200; ++round) {
    auto slot = oneshot<V>();
    std::thread sender([tx = std::move(slot.first), round]() mutable { tx.send(V(round)); });
    auto got = run_async(slot.second.wait(), 2);
    sender.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, round);
  }
  EXPECT_EQ(V::live, 0);
}

TEST(Oneshot, SendsFromAnotherThreadRaceTheWait) {
  sends_race_the_wait<Counted<4>>();
  sends_race_the_wait<Counted<256>>();
}

TEST(Watch, KeepsTheLatestValueAndEndsWithTheSender) {
  auto [tx, rx] = watch<uint32_t>(0);
  auto other = tx.subscribe();
  tx.send(1);
  tx.send(2);
  EXPECT_EQ(run_async(rx.changed()), 2u) << "two sends before a look are one change";
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(run_async(other.changed()), 2u) << "each receiver sees the change";
  std::thread([tx = std::move(tx)]() mutable { tx.send(3); }).join();
  EXPECT_EQ(run_async(rx.changed()), 3u) << "a change made just before the sender went";
  EXPECT_EQ(run_async(rx.changed()), std::nullopt);
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrderAndOneAtATime) {
  AsyncMutex mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  run_async([](AsyncMutex& m, std::vector<int>& order, std::atomic<int>& inside)
                -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto first = co_await m.lock();
    auto [done_tx, done_rx] = channel<int>();
    for (int i = 0; i < 5; ++i) {
      asio::co_spawn(ex,
                     [](AsyncMutex& m, std::vector<int>& order, std::atomic<int>& inside, int i,
                        Sender<int> done) -> asio::awaitable<void> {
                       auto g = co_await m.lock();
                       EXPECT_EQ(++inside, 1);
                       order.push_back(i);
                       co_await sleep_for(1ms);
                       --inside;
                       done.send(i);
                     }(m, order, inside, i, done_tx),
                     asio::detached);
      co_await sleep_for(5ms);  // each one queued before the next starts
    }
    { auto released = std::move(first); }
    { auto gone = std::move(done_tx); }
    while (co_await done_rx.recv()) {
    }
  }(mutex, order, inside));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A turn can go at any point of its wait, as a frame does when its context
// shuts down: the queue must neither keep it nor lose the lock with it.
TEST(AsyncMutex, TurnsThatGoUnusedNeitherStayQueuedNorKeepTheLock) {
  using Turn = AsyncMutex::Turn;
  AsyncMutex m;
  std::optional<Turn> holder(std::in_place, m);
  ASSERT_TRUE(holder->granted());
  std::optional<AsyncMutex::Guard> held(holder->guard());
  std::optional<Turn> a(std::in_place, m), b(std::in_place, m), c(std::in_place, m);
  EXPECT_FALSE(a->granted());
  b.reset();  // from the middle
  c.reset();  // from the tail: a later turn queues behind a, not behind c
  std::optional<Turn> d(std::in_place, m);
  held.reset();
  EXPECT_TRUE(a->granted());
  EXPECT_FALSE(d->granted());
  a.reset();  // granted, its guard never taken: the lock passes on
  ASSERT_TRUE(d->granted());
  { auto last = d->guard(); }
  Turn after(m);
  EXPECT_TRUE(after.granted()) << "the lock is free again";
}


// Threads adding to a plain counter under the lock lose no addition (and,
// under the thread sanitizer, show no race).
TEST(TinyLock, ExcludesOtherThreads) {
  detail::TinyLock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard guard(lock);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
}

// Each wait takes the notifications that came before it: two ahead of a
// wait end that one at once, and the next wait parks until a new notify.
TEST(Waker, AWaitTakesTheNotificationsBeforeIt) {
  run_async([]() -> asio::awaitable<void> {
    auto waker = std::make_shared<Waker>();
    waker->notify();
    waker->notify();
    co_await waker->wait();
    auto woken = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(co_await asio::this_coro::executor,
                   [](std::shared_ptr<Waker> w,
                      std::shared_ptr<std::atomic<bool>> woken) -> asio::awaitable<void> {
                     co_await w->wait();
                     *woken = true;
                   }(waker, woken),
                   asio::detached);
    co_await sleep_for(50ms);
    EXPECT_FALSE(*woken) << "an earlier notification woke a later wait";
    waker->notify();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!*woken && std::chrono::steady_clock::now() < deadline) co_await sleep_for(1ms);
    EXPECT_TRUE(*woken);
  }());
}

// A context shut down under a parked coroutine ends it, while another thread
// keeps notifying through the shutdown and after it.
TEST(Waker, NotifyDuringAndAfterShutdownTouchesNothingOfTheContext) {
  for (int round = 0; round < 50; ++round) {
    auto waker = std::make_shared<Waker>();
    std::atomic<bool> parked{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> stop{false};
    std::thread notifier;
    {
      asio::io_context io;
      struct Ended {
        std::atomic<bool>& flag;
        ~Ended() { flag = true; }
      };
      asio::co_spawn(io,
                     [](std::shared_ptr<Waker> w, std::atomic<bool>& parked,
                        std::atomic<bool>& ended) -> asio::awaitable<void> {
                       Ended guard{ended};
                       for (;;) {
                         parked = true;
                         co_await w->wait();
                       }
                     }(waker, parked, ended),
                     asio::detached);
      while (!parked) io.run_one();
      notifier = std::thread([&] {
        while (!stop) waker->notify();
      });
      // Some wake-ups land while the context still runs.
      for (int i = 0; i < 20; ++i) io.run_one_for(1ms);
    }
    EXPECT_TRUE(ended) << "the shutdown ends the parked coroutine";
    stop = true;
    notifier.join();
    waker->notify();  // the context is gone
  }
}

}  // namespace
}  // namespace runner
