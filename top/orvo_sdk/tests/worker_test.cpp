/*
 * Tests Worker, which runs a shared io_context on a thread it names. Destroying it lets every
 * handler already queued run, including handlers that queued handlers post, after which the
 * context stops and later posts never run.
 */
#include "top/orvo_sdk/src/worker.h"

#include "platform/windows/system.h"
#include "platform/windows/windows.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace velto {
namespace {

using namespace std::chrono_literals;

// Polls every millisecond until done holds; returns false once the deadline passes.
template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds deadline = 5s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Worker, RunsOnANamedThreadAndFinishesQueuedWorkAfterItIsGone) {
  auto io = std::make_shared<boost::asio::io_context>();
  std::atomic<int> ran = 0;
  std::u16string name;
  std::atomic<bool> named = false;
  std::optional<Worker> worker;
  worker.emplace(io, "desktop_capturer");
  boost::asio::post(*io, [&] {
    name = pelora::win::ThreadDescriptionOf(pelora::win::GetCurrentThreadId());
    named = true;
  });
  ASSERT_TRUE(WaitFor([&] { return named.load(); }));
  EXPECT_EQ(name, u"desktop_capturer");

  // Queued behind a blocked handler, so the Worker goes while work waits.
  std::atomic<bool> release = false;
  boost::asio::post(*io, [&] {
    while (!release) std::this_thread::sleep_for(1ms);
    ++ran;
  });
  // One blocked handler plus three handlers that each post one more make the 7 runs expected
  // below.
  for (int i = 0; i < 3; ++i)
    boost::asio::post(*io, [&] {
      ++ran;
      boost::asio::post(*io, [&] { ++ran; });  // queued by a handler: runs too
    });
  worker.reset();
  release = true;
  ASSERT_TRUE(WaitFor([&] { return ran == 7 && io->stopped(); }));

  // The context has stopped, so this handler stays queued and ran remains 7.
  boost::asio::post(*io, [&] { ++ran; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran, 7);
}

TEST(Worker, DestroyedAtOnceStillRunsWhatWasQueued) {
  auto io = std::make_shared<boost::asio::io_context>();
  std::atomic<int> ran = 0;
  for (int i = 0; i < 5; ++i) boost::asio::post(*io, [&] { ++ran; });
  { Worker worker(io, "short_lived"); }
  ASSERT_TRUE(WaitFor([&] { return ran == 5 && io->stopped(); }));
}

}  // namespace
}  // namespace velto
