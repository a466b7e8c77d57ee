#include "runner/waker.h"

namespace runner {

void resume(const asio::any_io_executor& ex, asio::any_completion_handler<void()> handler) {
  asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(); });
}

void Waker::notify() {
  std::unique_lock lock(mutex_);
  if (!handler_) {
    notified_ = true;
    return;
  }
  auto h = std::move(handler_);
  handler_ = nullptr;
  auto ex = std::move(executor_);
  lock.unlock();
  resume(ex, std::move(h));
}

asio::awaitable<void> Waker::wait() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, ex](asio::any_completion_handler<void()> handler) {
        std::unique_lock lock(mutex_);
        if (notified_) {
          notified_ = false;
          lock.unlock();
          resume(ex, std::move(handler));
          return;
        }
        executor_ = ex;
        handler_.swap(handler);  // its move assignment recurses in this asio
      },
      asio::use_awaitable);
}

}  // namespace runner
