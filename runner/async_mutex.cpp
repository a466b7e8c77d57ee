#include "runner/async_mutex.h"

namespace runner {

AsyncMutex::Waiter::~Waiter() {
  bool pass_on = false;
  {
    std::lock_guard lock(mutex->mutex_);
    if (queued) {
      Waiter** link = &mutex->head_;
      Waiter* prev = nullptr;
      while (*link != this) {
        prev = *link;
        link = &(*link)->next;
      }
      *link = next;
      if (mutex->tail_ == this) mutex->tail_ = prev;
    } else {
      pass_on = granted && !taken;
    }
  }
  if (pass_on) mutex->unlock();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  Waiter turn(this);
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      turn.granted = turn.taken = true;
      co_return Guard(this);
    }
    turn.queued = true;
    if (tail_) tail_->next = &turn;
    else head_ = &turn;
    tail_ = &turn;
  }
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (turn.granted) break;
    }
    co_await turn.waker.wait();  // unlock() hands the lock to us, then notifies
  }
  turn.taken = true;
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  Waiter* next = head_;
  if (!next) {
    locked_ = false;
    return;
  }
  // The lock passes straight to the first waiter. It is notified under the
  // lock: its frame, which holds the waker, cannot go meanwhile.
  head_ = next->next;
  if (!head_) tail_ = nullptr;
  next->queued = false;
  next->granted = true;
  next->waker.notify();
}

}  // namespace runner
