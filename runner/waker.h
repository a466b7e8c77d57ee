// Waker: the wake-up of one waiting coroutine. notify() may come from any
// thread, before or during the wait, also while or after the waiting
// coroutine's context shuts down; a notification is never lost. A waiting
// coroutine is parked in a registry of its execution context, not in a timer
// of it: shutting the context down destroys the parked coroutine cleanly,
// and from then on a notify() finds nothing to wake and touches nothing of
// that context.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/deferred.hpp>

#include "runner/asio.h"

namespace runner {

namespace detail {
struct WaitRegistry;

// A lock for sections of a few instructions (flags, pointers, at most
// another lock's short section): one byte where a mutex takes forty, which
// counts in state kept for every waiting request.
class TinyLock {
 public:
  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
        if (spins >= 64) std::this_thread::yield();
      }
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// A suspended coroutine's completion handler, held in place (no allocation).
class Parked {
 public:
  Parked() = default;
  Parked(Parked&& other) noexcept;
  Parked& operator=(Parked&& other) noexcept;
  ~Parked();

  template <class Handler>
  void emplace(Handler handler);
  // Hands the handler to its executor, or with `here` runs it at once when
  // this thread runs that executor already; empty afterwards.
  void hand_over(bool here);
  explicit operator bool() const { return ops_ != nullptr; }

 private:
  struct Ops {
    void (*hand_over)(void* buffer, bool here);
    void (*destroy)(void* buffer);
    void (*relocate)(void* from, void* to);
  };
  static constexpr std::size_t kSize = 32;
  const Ops* ops_ = nullptr;
  alignas(std::max_align_t) unsigned char buffer_[kSize];
};
}  // namespace detail

class Waker {
 public:
  Waker() = default;
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker();

  void notify();
  // The same, but a coroutine parked on this thread's own context resumes
  // before the call returns, as a dispatch would run it. Only for a caller
  // that holds no lock and does nothing after the call that the woken
  // coroutine could mind.
  void notify_inline();
  // Completes once notify() has been called since the previous wait ended;
  // each completion takes the notifications before it. Await it at once:
  // a notification already there is taken by the call.
  asio::awaitable<void> wait();
  // wait() for a coroutine that awaits it at once, as
  // `co_await waker.wait_here()`: the wait takes no frame of its own. A
  // notification already there resumes the coroutine through its executor.
  auto wait_here() {
    return asio::async_initiate<const asio::deferred_t&, void()>(Park{this}, asio::deferred);
  }

 private:
  friend struct detail::WaitRegistry;
  template <class Handler>
  void park(Handler handler);
  struct Park {
    Waker* waker;
    template <class Handler>
    void operator()(Handler handler) const {
      waker->park(std::move(handler));
    }
  };
  void wake(bool here);

  detail::TinyLock lock_;  // taken before the registry's
  bool notified_ = false;
  std::shared_ptr<detail::WaitRegistry> registry_;  // of the last wait's context
  // Guarded by the registry's mutex.
  detail::Parked parked_;
  Waker* prev_ = nullptr;
  Waker* next_ = nullptr;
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
