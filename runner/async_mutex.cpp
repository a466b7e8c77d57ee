#include "runner/async_mutex.h"

namespace runner {

AsyncMutex::Turn::Turn(AsyncMutex& m) : mutex_(&m) {
  std::lock_guard lock(m.mutex_);
  if (!m.locked_) {
    m.locked_ = true;
    granted_ = true;
    return;
  }
  queued_ = true;
  if (m.tail_) m.tail_->next_ = this;
  else m.head_ = this;
  m.tail_ = this;
}

AsyncMutex::Turn::~Turn() {
  bool pass_on = false;
  {
    std::lock_guard lock(mutex_->mutex_);
    if (queued_) {
      Turn** link = &mutex_->head_;
      Turn* prev = nullptr;
      while (*link != this) {
        prev = *link;
        link = &(*link)->next_;
      }
      *link = next_;
      if (mutex_->tail_ == this) mutex_->tail_ = prev;
    } else {
      pass_on = granted_ && !taken_;
    }
  }
  if (pass_on) mutex_->unlock();
}

bool AsyncMutex::Turn::granted() {
  std::lock_guard lock(mutex_->mutex_);
  return granted_;
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  Turn turn(*this);
  while (!turn.granted()) co_await turn.wait();  // unlock() hands the lock over, then notifies
  co_return turn.guard();
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  Turn* next = head_;
  if (!next) {
    locked_ = false;
    return;
  }
  // The lock passes straight to the first waiter. It is notified under the
  // lock: its frame, which holds the waker, cannot go meanwhile. So the
  // wake-up is posted (notify, never notify_inline): run here, the waiter
  // would take this lock again.
  head_ = next->next_;
  if (!head_) tail_ = nullptr;
  next->queued_ = false;
  next->granted_ = true;
  next->waker_.notify();
}

}  // namespace runner
