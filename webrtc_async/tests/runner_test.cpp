// The runner machinery with a target of the tests' own.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <future>
#include <mutex>
#include <thread>

#include "runner/tests/run_async.h"
#include "webrtc_async/runner.h"

namespace webrtc_async {
namespace {

using runner::testing::run_async;
using namespace std::chrono_literals;

// Written from both the test thread and the runner thread, hence the mutex; target_gone records
// which thread destroyed the target.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::promise<std::thread::id> target_gone;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

struct Target {
  explicit Target(Journal* j) : journal(j) {}
  // Nulling the source's journal means only the final Target logs its destruction; otherwise a
  // moved-from copy would set target_gone a second time, and std::promise throws on that.
  Target(Target&& o) noexcept : journal(std::exchange(o.journal, nullptr)) {}
  ~Target() {
    if (!journal) return;
    journal->add("target destroyed");
    journal->target_gone.set_value(std::this_thread::get_id());
  }
  Journal* journal;
};

// Releases the runner and waits for its thread to drop the target.
void finish(Runner<Target> runner, Journal& journal) {
  { auto last = std::move(runner); }
  // Waiting keeps the journal alive until the runner thread has destroyed the target, which still
  // writes to it.
  journal.target_gone.get_future().wait();
}

// Holds the runner thread until released, so that calls queue up behind it.
struct Gate {
  std::promise<void> open;
  // A shared_future can be copied into every blocker lambda, while a promise's plain future could
  // be taken only once.
  std::shared_future<void> opened = open.get_future().share();
};

auto blocker(Gate& gate) {
  return [f = gate.opened](Target&) {
    f.wait();
    return 0;
  };
}

auto note(std::string what) {
  return [what](Target& t) {
    t.journal->add(what);
    return 0;
  };
}

TEST(Runner, CallsRunInTheOrderOfTheirFirstResumeNotOfTheirCreation) {
  Journal journal;
  auto runner = Runner<Target>::start(Target(&journal)).value();
  Gate gate;
  asio::io_context io;
  // B is created before A, but A is spawned first; the expected order A, B shows that queueing
  // happens at the first resume.
  auto b = runner.run(note("B"));
  auto a = runner.run(note("A"));
  asio::co_spawn(io, runner.run(blocker(gate)), asio::detached);
  asio::co_spawn(io, std::move(a), asio::detached);
  asio::co_spawn(io, std::move(b), asio::detached);
  // While the blocker holds the runner thread, this gives each coroutine time to hand its task
  // over, so A and B queue behind it in spawn order.
  io.run_for(20ms);  // all three handed over
  gate.open.set_value();
  io.run();
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"A", "B"}));
  finish(std::move(runner), journal);
}

TEST(Runner, QueuedCallsOutliveTheirCallersAndTheLastRunnerCopy) {
  Journal journal;
  // The optional lets reset drop the last runner copy while tasks are still queued.
  auto runner = std::optional(Runner<Target>::start(Target(&journal)).value());
  Gate gate;
  std::promise<std::thread::id> runner_thread;
  {
    asio::io_context io;
    int handed_over = 0;
    // Counts a call as handed over once its first resume has run (run() hands
    // the task over within that resume).
    auto spawn = [&](auto call) {
      asio::co_spawn(io,
                     [](auto call, int& n) -> asio::awaitable<void> {
                       ++n;
                       co_await std::move(call);
                     }(std::move(call), handed_over),
                     asio::detached);
    };
    spawn(runner->run(blocker(gate)));
    spawn(runner->run([&](Target& t) {
      runner_thread.set_value(std::this_thread::get_id());
      t.journal->add("1");
      return 1;
    }));
    for (auto what : {"2", "3"}) spawn(runner->run(note(what)));
    while (handed_over < 4) io.run_one();
  }  // the waiting calls are dropped here
  runner.reset();
  gate.open.set_value();
  auto died_on = journal.target_gone.get_future().get();
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"1", "2", "3", "target destroyed"}));
  // The target is destroyed on the runner thread, the same thread that ran the call that logged
  // "1".
  EXPECT_EQ(died_on, runner_thread.get_future().get());
}

TEST(Runner, CallDroppedBeforeItsFirstResumeSendsNothing) {
  Journal journal;
  auto runner = Runner<Target>::start(Target(&journal)).value();
  auto carried = std::make_shared<int>(0);
  {
    auto call = runner.run([carried](Target& t) {
      t.journal->add("ran");
      return 0;
    });
  }
  // Only the test's own copy remains, so the unstarted call released its capture and never queued
  // its task, as the journal of just "next" confirms.
  EXPECT_EQ(carried.use_count(), 1) << "what the call carried is released once";
  EXPECT_EQ(run_async(runner.run(note("next"))).value(), 0);
  EXPECT_EQ(journal.get(), std::vector<std::string>{"next"});
  finish(std::move(runner), journal);
}

TEST(Runner, EndedThreadFailsEveryLaterCallAtOnce) {
  Journal journal;
  auto runner = Runner<Target>::start(Target(&journal)).value();
  // An exception thrown inside a call ends the runner thread, and the caller receives the send
  // error rather than the exception.
  auto crashed = run_async(runner.run([](Target&) -> int { throw std::runtime_error("boom"); }));
  EXPECT_EQ(crashed.error().display(), "StdIoError: Failed to send task to runner");
  journal.target_gone.get_future().wait();
  // Two rounds show the failure repeats and arrives without queuing anything.
  for (int i = 0; i < 2; ++i) {
    auto r = run_async(runner.run(note("never")));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_io());
    EXPECT_EQ(r.error().display(), "StdIoError: Failed to send task to runner");
    EXPECT_EQ(r.error().debug(),
              "StdIoError(Custom { kind: Other, error: \"Failed to send task to runner\" })");
  }
  EXPECT_EQ(journal.get(), std::vector<std::string>{"target destroyed"});
}

TEST(Runner, ThreadThatCannotStartDropsTheTargetOnTheCaller) {
  Journal journal;
  // A starter that returns a nonzero errno such as EAGAIN makes start fail with an Os error, and
  // the target is destroyed on the calling thread.
  auto r = Runner<Target>::start(Target(&journal), [](std::function<void()>) { return EAGAIN; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().io().kind, IoError::Kind::Os);
  EXPECT_EQ(journal.target_gone.get_future().get(), std::this_thread::get_id());
}

TEST(WebrtcAsyncError, WebrtcVariantShowsTheBindingTextWithoutPrefix) {
  WebrtcAsyncError e{webrtc::WebrtcError(webrtc::WebrtcError::InvalidRemoteDescription)};
  EXPECT_EQ(e.display(), "Invalid remote description");
  EXPECT_EQ(e.debug(), "WebrtcError(InvalidRemoteDescription)");
}

}  // namespace
}  // namespace webrtc_async
