// FIFO asynchronous mutex: waiters get the lock in the order they asked.
// The guard unlocks when it goes.
#pragma once

#include <mutex>
#include <utility>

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

  // lock() in steps, for a caller that waits in its own frame:
  //   AsyncMutex::Turn turn(mutex);
  //   while (!turn.granted()) co_await turn.wait();
  //   auto guard = turn.guard();
  // The turn is linked in arrival order: waiting allocates nothing of its
  // own. A turn that goes while it waits leaves the queue; one that goes
  // after the lock was handed to it, without taking its guard, passes the
  // lock on.
  class Turn {
   public:
    explicit Turn(AsyncMutex& m);
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

    bool granted();
    asio::awaitable<void> wait() { return waker_.wait(); }
    // Once granted, and only once.
    Guard guard() {
      taken_ = true;
      return Guard(mutex_);
    }

   private:
    friend class AsyncMutex;
    AsyncMutex* mutex_;
    Waker waker_;
    Turn* next_ = nullptr;  // the queue's links and flags are guarded by mutex_
    bool queued_ = false;
    bool granted_ = false;
    bool taken_ = false;  // touched only by the waiting coroutine
  };

 private:
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  Turn* head_ = nullptr;
  Turn* tail_ = nullptr;
};

}  // namespace runner
