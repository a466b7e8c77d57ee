// FIFO asynchronous mutex: waiters get the lock in the order they asked.
// The guard unlocks when it goes.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "runner/waker.h"

namespace runner {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    AsyncMutex* mutex_;
  };

  asio::awaitable<Guard> lock();

 private:
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waker>> waiters_;
};

}  // namespace runner
