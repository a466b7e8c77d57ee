// Waker: the wake-up of one waiting coroutine. notify() may come from any
// thread, before or during the wait; a notification is never lost. The wait
// is a timer of the waiting coroutine's own, so a runtime that shuts down
// while a coroutine waits destroys that coroutine cleanly, and a later
// notify() finds nothing to wake.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <mutex>

#include "runner/asio.h"

namespace runner {

class Waker {
 public:
  void notify();
  // Completes once notify() has been called since the previous wait ended.
  asio::awaitable<void> wait();

 private:
  std::mutex mutex_;
  bool notified_ = false;
  asio::steady_timer* timer_ = nullptr;  // the current wait's, guarded by mutex_
};

// Polls until `ready(poll())` holds, waiting on a waker that `set_waker`
// registers with the source meanwhile; returns that poll's result.
template <class PollFn, class ReadyFn, class SetWakerFn>
auto poll_until(PollFn poll, ReadyFn ready, SetWakerFn set_waker)
    -> asio::awaitable<decltype(poll())> {
  auto waker = std::make_shared<Waker>();
  set_waker(waker);
  for (;;) {
    auto p = poll();
    if (ready(p)) {
      set_waker(nullptr);
      co_return p;
    }
    co_await waker->wait();
  }
}

}  // namespace runner
