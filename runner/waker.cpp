#include "runner/waker.h"

#include <boost/asio/as_tuple.hpp>

namespace runner {

void Waker::notify() {
  std::lock_guard lock(mutex_);
  notified_ = true;
  if (timer_) timer_->cancel();
}

asio::awaitable<void> Waker::wait() {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, asio::steady_timer::time_point::max());
  struct Clear {
    Waker* w;
    ~Clear() {
      std::lock_guard lock(w->mutex_);
      w->timer_ = nullptr;
    }
  } clear{this};
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (notified_) {
        notified_ = false;
        co_return;
      }
    }
    // Starting the wait and a notify's cancel both happen under the lock.
    constexpr auto token = asio::as_tuple(asio::use_awaitable);
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this, &timer](auto handler) {
          std::lock_guard lock(mutex_);
          timer_ = &timer;
          if (notified_) {
            auto hex = asio::get_associated_executor(handler, timer.get_executor());
            asio::post(hex, [h = std::move(handler)]() mutable {
              std::move(h)(boost::system::error_code());
            });
            return;
          }
          timer.async_wait(std::move(handler));
        },
        token);
  }
}

}  // namespace runner
