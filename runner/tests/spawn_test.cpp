// The live-task count of spawn(): per runtime, down when a task ends.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <thread>

#include "runner/channel.h"
#include "runner/spawn.h"

namespace runner {
namespace {

// Returns once recv() yields an empty item; the test relies on that happening after the channel's
// sender is destroyed.
asio::awaitable<void> wait_for_close(Receiver<int> rx) {
  for (;;) {
    auto item = co_await rx.recv();
    if (!item) co_return;
  }
}

TEST(Spawn, CountsLiveTasksPerRuntimeUntilTheyEnd) {
  asio::io_context first;
  asio::io_context second;
  auto [tx, rx] = channel<int>();
  auto [tx2, rx2] = channel<int>();
  spawn(first.get_executor(), wait_for_close(std::move(rx)));
  spawn(first.get_executor(), wait_for_close(std::move(rx2)));
  // poll() runs only ready handlers and never blocks, so both tasks start and suspend on their
  // empty channels.
  first.poll();
  EXPECT_EQ(alive_tasks(first.get_executor()), 2u);
  EXPECT_EQ(alive_tasks(second.get_executor()), 0u) << "another runtime counts its own";

  { auto gone = std::move(tx); }
  first.poll();
  EXPECT_EQ(alive_tasks(first.get_executor()), 1u);
  { auto gone = std::move(tx2); }
  first.poll();
  EXPECT_EQ(alive_tasks(first.get_executor()), 0u);
}

TEST(Spawn, CountsFromManyThreads) {
  asio::io_context io;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        spawn(io.get_executor(), []() -> asio::awaitable<void> { co_return; }());
    });
  for (auto& t : threads) t.join();
  // No thread has run the context yet, so all 4 × 100 spawned tasks still count as live.
  EXPECT_EQ(alive_tasks(io.get_executor()), 400u);
  // Two threads run the context, so tasks end concurrently; each run() returns once no work is
  // left.
  std::thread runner([&] { io.run(); });
  io.run();
  runner.join();
  EXPECT_EQ(alive_tasks(io.get_executor()), 0u);
}

}  // namespace
}  // namespace runner
