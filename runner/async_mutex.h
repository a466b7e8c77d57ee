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

 private:
  // One waiting lock(), kept in its own coroutine frame and linked in
  // arrival order: waiting allocates nothing beyond that frame.
  struct Waiter {
    explicit Waiter(AsyncMutex* m) : mutex(m) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    // A frame destroyed while it waits leaves the queue; one destroyed after
    // the lock was handed to it passes the lock on.
    ~Waiter();

    AsyncMutex* mutex;
    Waker waker;
    Waiter* next = nullptr;  // the queue's links and flags are guarded by mutex_
    bool queued = false;
    bool granted = false;
    bool taken = false;  // its Guard exists; touched only by the waiting coroutine
  };

  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

}  // namespace runner
