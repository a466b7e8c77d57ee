/*
 * Process-wide task queue. Producers post under a mutex and wake the host's sink only for the
 * first task after a drain. The host drains one task or a whole batch, and the lock is released
 * while each task runs.
 */
#include "top/orvo_sdk/src/run_loop.h"

#include "top/orvo_sdk/src/timer.h"

namespace orvo_sdk {

RunLoop& RunLoop::Instance() {
  // A function-local static, so it is built on first use and destroyed at process exit.
  static RunLoop loop;
  return loop;
}

RunLoop::RunLoop() : timers_(TimerContext::Start(*this)) {}

RunLoop::~RunLoop() {
  // The timer thread posts into this loop: it must be gone before the queue.
  timers_->StopAndJoin();
  // Tasks and the sink are moved into locals and released after the lock is dropped, so their
  // destructors run without the mutex held.
  std::list<Task> dropped;
  velto::ref_ptr<velto::BaseSDKEvent> sink;
  {
    std::lock_guard lock(mutex_);
    sink = std::move(event_);
    dropped.swap(queue_);
    count_ = 0;
  }
}

void RunLoop::Post(Task task) {
  std::lock_guard lock(mutex_);
  if (!event_) return;
  queue_.push_back(std::move(task));
  ++count_;
  // notified_ stays true until a drain finds the queue empty, so a burst of posts costs one
  // Notify.
  if (!notified_) {
    notified_ = true;
    event_->Notify();
  }
}

void RunLoop::PostDelayed(std::int64_t delay_ms, Task task) {
  timers_->Add(delay_ms, std::move(task));
}

bool RunLoop::RunOnce() {
  std::list<Task> head;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      notified_ = false;
      return false;
    }
    head.splice(head.end(), queue_, queue_.begin());
    --count_;
    // Example: with 3 tasks queued, the head is taken, count_ drops to 2, and true is returned.
    // notified_ stays set while the host keeps draining.
    more = count_ != 0;
    notified_ = more;
  }
  // Runs outside the lock, so the task may post more work.
  head.front()();
  return more;
}

void RunLoop::Run() {
  std::list<Task> batch;
  {
    std::lock_guard lock(mutex_);
    // Only tasks queued at this moment run; anything they post waits for the next call.
    batch.swap(queue_);
    count_ = 0;
    notified_ = false;
  }
  while (!batch.empty()) {
    // Unlinked before it runs, so a throwing task is destroyed with the rest.
    std::list<Task> one;
    one.splice(one.end(), batch, batch.begin());
    one.front()();
  }
}

bool RunLoop::IsEmpty() {
  std::lock_guard lock(mutex_);
  return count_ == 0;
}

void RunLoop::Clear() {
  std::list<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    count_ = 0;
    notified_ = false;
  }
}

void RunLoop::SetEvent(velto::BaseSDKEvent* event) {
  // Declared before the lock_guard, so the replaced sink is released after the mutex is unlocked.
  velto::ref_ptr<velto::BaseSDKEvent> old;
  std::lock_guard lock(mutex_);
  if (event != event_.get()) {
    velto::ref_ptr<velto::BaseSDKEvent> next(event);
    old = std::move(event_);
    event_ = std::move(next);
  }
  notified_ = false;
}

void RunLoop::Shutdown() {
  velto::ref_ptr<velto::BaseSDKEvent> old;
  {
    std::lock_guard lock(mutex_);
    // The sink is dropped first, so posts that arrive during Clear are discarded instead of
    // queued.
    old = std::move(event_);
  }
  Clear();
}

}  // namespace orvo_sdk
