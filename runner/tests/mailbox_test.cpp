// Actor mailboxes and the receive step, with a small actor of the tests' own.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <thread>

#include "mlog/tests/capture_log.h"
#include "runner/oneshot.h"
#include "runner/receive.h"
#include "runner/tests/run_async.h"
#include "runner/tests/sleep.h"
#include "runner/timings.h"

namespace runner {
namespace {

using testing::run_async;
using testing::sleep_for;
using namespace std::chrono_literals;
using Clock = Interval::Clock;

// Waits for an absolute point on Interval's clock, so a post made after it lands at a fixed offset
// from the sender loop's start, however late this helper itself began.
asio::awaitable<void> sleep_until(Clock::time_point at) {
  asio::steady_timer t(co_await asio::this_coro::executor, at);
  co_await t.async_wait(asio::use_awaitable);
}

// The tests' actor state: `stopped` ends a loop, `has_pc` gates the statistics tick, and
// `closed_steps_ran` shows that the code after the loop was reached.
struct Actor {
  std::vector<std::string> log;
  bool stopped = false;
  bool has_pc = true;
  bool closed_steps_ran = false;
};

// The loop every actor runs, here with a mailbox alone.
asio::awaitable<void> run_actor(TaskReceiver<Actor> rx, Actor& actor) {
  // Ends either when a task sets `stopped` or when the mailbox reports closed.
  while (!actor.stopped) {
    // With the mailbox as the only source, the first alternative holds the next task, or nothing
    // once the mailbox has closed.
    auto outcome = co_await receive(mailbox_source(rx));
    auto& task = std::get<0>(*outcome);
    // An empty task means the priority queue is closed and empty, and both queues close together.
    if (!task) {
      actor.stopped = true;
      continue;
    }
    // Each task is awaited to its end before the next receive, so tasks never overlap on the
    // actor.
    co_await (*task)(actor);
  }
  // Reached on both exits, whether a task stopped the actor or the mailbox closed.
  actor.closed_steps_ran = true;
}  // the receiver goes with the loop: what is still queued is dropped unrun

// `what` is captured by value because the task runs after this call has returned.
MailboxTask<Actor> note(std::string what) {
  return [what](Actor& a) -> asio::awaitable<void> {
    a.log.push_back(what);
    co_return;
  };
}

TEST(Mailbox, PriorityLeaveOvertakesQueuedWorkWhoseRequestsAreThenCancelled) {
  Actor actor;
  auto [tx, rx] = mailbox<Actor>();
  std::vector<pelora::expected<int, RunnerError>> replies;
  run_async([](TaskSender<Actor> tx, TaskReceiver<Actor> rx, Actor& actor,
               std::vector<pelora::expected<int, RunnerError>>& replies) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [done_tx, done_rx] = channel<int>();
    // Ten detached requests go into the normal queue, and each reports one int on `done`.
    for (int i = 0; i < 10; ++i) {
      asio::co_spawn(ex,
                     [](TaskSender<Actor> tx, int i, Sender<int> done) -> asio::awaitable<void> {
                       auto reply = co_await tx.request([i](Actor& a) -> asio::awaitable<int> {
                         a.log.push_back("work");
                         co_return i;
                       });
                       // Successes are i, which is never negative. An error e becomes -1 - e, so
                       // ReceiverClosed (0) gives -1 and RequestCancelled (1) gives -2. The loop
                       // below reverses this.
                       done.send(reply ? *reply : -1 - static_cast<int>(reply.error()));
                     }(tx, i, done_tx),
                     asio::detached);
    }
    // The ten tasks sit in the normal queue before the leave is posted.
    co_await sleep_for(20ms);  // all ten queued
    asio::co_spawn(ex,
                   [](TaskSender<Actor> tx, auto& replies) -> asio::awaitable<void> {
                     // The priority queue is polled before the normal one, so the leave runs ahead
                     // of all ten queued tasks.
                     auto left = co_await tx.priority_request([](Actor& a) -> asio::awaitable<void> {
                       a.log.push_back("leave");
                       a.stopped = true;
                       co_return;
                     });
                     EXPECT_TRUE(left);
                     (void)replies;
                   }(tx, replies),
                   asio::detached);
    // This lets the leave be queued as well before the loop takes its first task.
    co_await sleep_for(10ms);
    // The receiver was moved into run_actor, so it goes when the loop returns. Both queues close,
    // and the ten tasks still queued are dropped unrun. Their oneshot senders go unsent, so each
    // request gets RequestCancelled.
    co_await run_actor(std::move(rx), actor);
    { auto gone = std::move(done_tx); }
    // Ends once every request coroutine has sent and released its copy of `done`, now that this
    // one is gone too.
    while (auto r = co_await done_rx.recv())
      replies.push_back(*r >= 0 ? pelora::expected<int, RunnerError>(*r)
                                : pelora::unexpected(static_cast<RunnerError>(-1 - *r)));
    // The address is still held here, but the receiving end is gone, so the put fails.
    EXPECT_EQ(tx.post(note("late")).error(), RunnerError::ReceiverClosed);
  }(tx, std::move(rx), actor, replies));
  EXPECT_EQ(actor.log, std::vector<std::string>{"leave"});
  ASSERT_EQ(replies.size(), 10u);
  for (const auto& r : replies) EXPECT_EQ(r.error(), RunnerError::RequestCancelled);
  EXPECT_TRUE(actor.closed_steps_ran);
}

// An actor that stops on a request, and then a post and a request made after the loop has ended.
TEST(Mailbox, RequestsAndPostsToAnEndedActor) {
  // Clears earlier captured lines so the check below sees this test's lines alone.
  mlog::testing::CaptureLog::get().take();
  Actor actor;
  auto [tx, rx] = mailbox<Actor>();
  auto weak = tx.downgrade();
  auto result = run_async([](TaskSender<Actor> tx, TaskReceiver<Actor> rx,
                             Actor& actor) -> asio::awaitable<pelora::expected<int, RunnerError>> {
    // The request is a lazy awaitable. Nothing is posted until it is awaited below, after the loop
    // has been spawned.
    auto stop = tx.request([](Actor& a) -> asio::awaitable<int> {
      a.stopped = true;
      co_return 42;
    });
    // Signals that the loop has returned, and with it that the receiver is gone.
    auto ended = oneshot<bool>();
    auto ended_rx = std::move(ended.second);
    asio::co_spawn(co_await asio::this_coro::executor,
                   [](TaskReceiver<Actor> rx, Actor& actor, OneshotSender<bool> ended) -> asio::awaitable<void> {
                     co_await run_actor(std::move(rx), actor);
                     ended.send(true);  // the receiver went with the loop
                   }(std::move(rx), actor, std::move(ended.first)),
                   asio::detached);
    EXPECT_EQ((co_await std::move(stop)).value(), 42);
    EXPECT_TRUE(co_await ended_rx.wait());
    // The macro passes "tx, note(\"late\")" as source text, which gives the logged line checked
    // below.
    POST("orvo_client::test", tx, note("late"));
    // The put fails before any reply slot is awaited, so this request gets ReceiverClosed, not
    // RequestCancelled.
    co_return co_await tx.request([](Actor&) -> asio::awaitable<int> { co_return 1; });
  }(tx, std::move(rx), actor));
  EXPECT_EQ(result.error(), RunnerError::ReceiverClosed);
  EXPECT_EQ(display(RunnerError::ReceiverClosed), "receiver channel has been closed");
  EXPECT_EQ(display(RunnerError::RequestCancelled), "request has been cancelled");
  EXPECT_EQ(mlog::testing::CaptureLog::get().take(),
            std::vector<std::string>{
                "ERROR orvo_client::test post!(tx, note(\"late\")) failed(receiver channel has "
                "been closed)"});
  // The receiver going does not expire the address. Only the strong senders going does.
  EXPECT_TRUE(weak.upgrade().has_value()) << "the test still holds the address";
}

TEST(Mailbox, ReleasingTheLastSenderEndsAnIdleLoop) {
  Actor actor;
  auto [tx, rx] = mailbox<Actor>();
  auto weak = tx.downgrade();
  run_async([](std::optional<TaskSender<Actor>> tx, TaskReceiver<Actor> rx,
               Actor& actor) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex,
                   [](std::optional<TaskSender<Actor>> tx) -> asio::awaitable<void> {
                     // The result goes unchecked because the receiver is alive at this point.
                     tx->post(note("one"));
                     co_await sleep_for(20ms);
                     // This drops the last strong sender. Its address, which holds both queue
                     // senders, is destroyed, so both queues close and the idle loop sees closed.
                     tx.reset();
                   }(std::move(tx)),
                   asio::detached);
    co_await run_actor(std::move(rx), actor);
  }(std::move(tx), std::move(rx), actor));
  EXPECT_EQ(actor.log, std::vector<std::string>{"one"});
  EXPECT_TRUE(actor.closed_steps_ran);
  // Nothing is left to upgrade once the last strong sender has gone.
  EXPECT_FALSE(weak.upgrade());
}

// A sender's loop: statistics tick (only with a peer connection), mailbox.
// Records when each tick was due and when it was taken, from the start.
struct TickLog {
  // Offsets from the start: when each tick was due and when the loop took it.
  std::vector<Clock::duration> due, taken;
};

asio::awaitable<void> run_sender(TaskReceiver<Actor> rx, Actor& actor, Timings timings,
                                 TickLog& ticks, size_t stop_after, Clock::time_point start) {
  // Default mode: every missed grid tick comes out, each on its own due time.
  Interval interval(timings.stats_interval, start);
  while (!actor.stopped) {
    // The tick source comes first, so index 0 is a tick's due time and index 1 is a mailbox task
    // or the mailbox's close.
    auto outcome = co_await receive(tick_source(interval, actor.has_pc), mailbox_source(rx));
    if (outcome->index() == 0) {
      ticks.due.push_back(std::get<0>(*outcome) - start);
      ticks.taken.push_back(Clock::now() - start);
      // Stops after `stop_after` ticks. With 5 ticks on a 100 ms grid, the ticks due at 0 to 400
      // ms.
      if (ticks.due.size() == stop_after) actor.stopped = true;
    } else if (auto& task = std::get<1>(*outcome)) {
      co_await (*task)(actor);
    } else {
      actor.stopped = true;
    }
  }
}

TEST(StatisticsTick, MissedTicksComeBackToBackThenFollowTheGrid) {
  struct Case {
    const char* name;
    bool has_pc_at_start;
  };
  const Timings timings{.stats_interval = 100ms};
  for (const Case c : {Case{"long task", true}, Case{"no peer connection yet", false}}) {
    Actor actor;
    actor.has_pc = c.has_pc_at_start;
    auto [tx, rx] = mailbox<Actor>();
    TickLog ticks;
    // Either a task that takes 250 ms, or one that gives the sender its peer
    // connection after 250 ms.
    tx.post([](Actor& a) -> asio::awaitable<void> {
      // With a peer connection the task holds the loop for 250 ms. Without one it ends at once,
      // and the tick stays gated until the post below sets has_pc.
      if (a.has_pc) co_await sleep_for(250ms);
      co_return;
    });
    run_async([](TaskSender<Actor> tx, TaskReceiver<Actor> rx, Actor& actor, Timings timings,
                 TickLog& ticks) -> asio::awaitable<void> {
      // The peer connection comes 250 ms after the sender's own start, on its clock.
      const auto start = Clock::now();
      // Only the case without a peer connection gets the delayed post that sets has_pc.
      if (!actor.has_pc)
        asio::co_spawn(co_await asio::this_coro::executor,
                       [](TaskSender<Actor> tx, Clock::time_point at) -> asio::awaitable<void> {
                         co_await sleep_until(at);
                         tx.post([](Actor& a) -> asio::awaitable<void> {
                           a.has_pc = true;
                           co_return;
                         });
                       }(tx, start + 250ms),
                       asio::detached);
      co_await run_sender(std::move(rx), actor, timings, ticks, 5, start);
    }(tx, std::move(rx), actor, timings, ticks));
    ASSERT_EQ(ticks.due.size(), 5u) << c.name;
    // The due times stay on the grid, 0, 100, 200, 300 and 400 ms, even though the ticks at 100
    // and 200 ms were late.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(ticks.due[i], i * 100ms) << c.name << " tick " << i;
    // The ticks due at 100 and 200 ms were taken only after 250 ms, together;
    // the one due at 300 ms not before it was due.
    EXPECT_GE(ticks.taken[1], 250ms) << c.name;
    // The two late ticks come back to back, less than 50 ms apart.
    EXPECT_LT(ticks.taken[2] - ticks.taken[1], 50ms) << c.name;
    EXPECT_GE(ticks.taken[3], 300ms) << c.name;
  }
}

TEST(ReceiveStep, LayerValueIsOneChangeCarryingTheLatestAndDropsOutWithItsSender) {
  auto [mtx, mrx] = mailbox<Actor>();
  auto [ltx, lrx] = watch<uint32_t>(0);
  // Two sends before any look make one change, which carries 2.
  ltx.send(1);
  ltx.send(2);
  auto outcomes = run_async([](TaskReceiver<Actor>& mrx, WatchReceiver<uint32_t>& lrx,
                               std::optional<WatchSender<uint32_t>> ltx)
                                -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    // The mailbox is empty but open, since `mtx` is alive, so the layer value wins as alternative
    // 1.
    auto first = co_await receive(mailbox_source(mrx), watch_source(&lrx));
    seen.push_back(first->index() == 1 ? "layer " + std::to_string(std::get<1>(*first)) : "?");
    ltx.reset();
    // Only the layer value is left to wait on, and its sender is gone.
    auto none = co_await receive(watch_source(&lrx));
    // No outcome at all, because the only source has ended.
    seen.push_back(none ? "?" : "nothing left");
    co_return seen;
  }(mrx, lrx, std::move(ltx)));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"layer 2", "nothing left"}));
}

TEST(ReceiveStep, StreamEndDuringATaskIsSeenAtTheNextWait) {
  Actor actor;
  auto [tx, rx] = mailbox<Actor>();
  auto [etx, erx] = channel<int>();
  std::vector<std::string> seen;
  // The task holds a copy of the sender. Once the block below drops `etx`, that copy is the last
  // one, and resetting it inside the task ends the stream.
  tx.post([etx = std::optional<Sender<int>>(etx)](Actor& a) mutable -> asio::awaitable<void> {
    etx.reset();
    a.log.push_back("task ended");
    co_return;
  });
  { auto last_but_one = std::move(etx); }
  run_async([](TaskReceiver<Actor>& rx, Receiver<int>& erx, Actor& actor,
               std::vector<std::string>& seen) -> asio::awaitable<void> {
    while (seen.size() < 2) {
      // The stream's end, caused during the task, shows up at the next wait as an empty item of
      // the second source.
      auto o = co_await receive(mailbox_source(rx), stream_source(&erx));
      if (o->index() == 0) {
        co_await (*std::get<0>(*o))(actor);
        seen.push_back(actor.log.back());
      } else {
        seen.push_back(std::get<1>(*o) ? "event" : "stream ended");
      }
    }
  }(rx, erx, actor, seen));
  EXPECT_EQ(seen, (std::vector<std::string>{"task ended", "stream ended"}));
}

TEST(ReceiveStep, NeverLosesAnItemOfTheSourceThatDidNotWin) {
  auto [atx, arx] = channel<int>();
  auto [btx, brx] = channel<int>();
  constexpr int kItems = 5000;
  // Each thread owns its stream's only sender, so the stream ends once the thread's lambda goes.
  std::thread pa([tx = std::move(atx)] {
    for (int i = 0; i < kItems; ++i) tx.send(i);
  });
  std::thread pb([tx = std::move(btx)] {
    for (int i = 0; i < kItems; ++i) tx.send(i);
  });
  auto counts = run_async([](Receiver<int>& a, Receiver<int>& b) -> asio::awaitable<std::pair<int, int>> {
    int next[2] = {0, 0};
    bool ended[2] = {false, false};
    while (!ended[0] || !ended[1]) {
      // An ended stream is passed as nullptr, so receive waits only on the one still open.
      auto o = co_await receive(stream_source(ended[0] ? nullptr : &a),
                                stream_source(ended[1] ? nullptr : &b));
      size_t i = o->index();
      auto& item = i == 0 ? std::get<0>(*o) : std::get<1>(*o);
      if (!item) {
        ended[i] = true;
        continue;
      }
      // Each stream's items must come consecutively. An item lost or repeated when the other
      // source won fails here.
      EXPECT_EQ(*item, next[i]) << "stream " << i;
      next[i] = *item + 1;
    }
    co_return std::pair{next[0], next[1]};
  }(arx, brx));
  pa.join();
  pb.join();
  // Both streams delivered all 5000 items, each counted up to kItems.
  EXPECT_EQ(counts, (std::pair{kItems, kItems}));
}

}  // namespace
}  // namespace runner
