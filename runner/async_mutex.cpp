#include "runner/async_mutex.h"

namespace runner {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  std::shared_ptr<Waker> turn;
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    turn = std::make_shared<Waker>();
    waiters_.push_back(turn);
  }
  co_await turn->wait();  // unlock() has handed the lock to us
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // The lock passes straight to the first waiter.
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  next->notify();
}

}  // namespace runner
