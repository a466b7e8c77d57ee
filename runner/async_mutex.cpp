#include "runner/async_mutex.h"

namespace runner {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, ex](asio::any_completion_handler<void()> handler) {
        std::unique_lock lock(mutex_);
        if (!locked_) {
          locked_ = true;
          lock.unlock();
          resume(ex, std::move(handler));
          return;
        }
        waiters_.emplace_back(ex, std::move(handler));
      },
      asio::use_awaitable);
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // The lock passes straight to the first waiter.
  auto [ex, next] = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  resume(ex, std::move(next));
}

}  // namespace runner
