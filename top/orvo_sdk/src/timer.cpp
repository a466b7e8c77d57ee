/*
 * Runs delayed tasks. A dedicated thread keeps timer entries sorted by deadline and sleeps on a
 * condition variable until the earliest is due. It then posts that entry to the run loop, which
 * runs it on the host's thread. Timer builds a cancellable one-shot on top, tagging each posted
 * task with a generation number and a shared back pointer that its destructor nulls.
 */
#include "top/orvo_sdk/src/timer.h"

#include "top/orvo_sdk/src/run_loop.h"

#include <chrono>
#include <limits>

namespace orvo_sdk {
namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// now + delay, held at the largest deadline rather than wrapping.
std::int64_t deadline_after(std::int64_t delay_ms) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (delay_ms < 0) delay_ms = 0;
  const std::int64_t now = now_ns();
  // Negative delays count as 0. Example: a delay of 1500 ms gives now + 1'500'000'000 ns. A delay
  // whose product would pass the int64 limit yields the limit itself.
  if (delay_ms > (kMax - now) / 1'000'000) return kMax;
  return now + delay_ms * 1'000'000;
}

constexpr std::chrono::hours kLongestWait{24};

}  // namespace

std::shared_ptr<TimerContext> TimerContext::Start(RunLoop& loop) {
  auto context = std::make_shared<TimerContext>(loop);
  // The thread's lambda holds its own shared_ptr, so the context stays alive while the thread
  // runs.
  context->thread_ = std::thread([self = context] { self->ThreadMain(); });
  return context;
}

void TimerContext::Add(std::int64_t delay_ms, std::move_only_function<void()> task) {
  // After Stop, new timers are dropped without notice.
  if (IsStopped()) return;
  auto info = std::make_shared<TimerInfo>();
  info->deadline = deadline_after(delay_ms);
  info->task = std::move(task);
  Insert(std::move(info));
}

void TimerContext::Insert(std::shared_ptr<TimerInfo> info) {
  {
    std::lock_guard lock(mutex_);
    auto it = queue_.begin();
    while (it != queue_.end() && (*it)->deadline <= info->deadline) ++it;
    queue_.insert(it, std::move(info));
    ++count_;
  }
  cv_.notify_all();
}

void TimerContext::Cancel(const std::shared_ptr<TimerInfo>& info) {
  {
    std::lock_guard lock(mutex_);
    // std::list::remove returns how many entries it erased, which keeps count_ in step.
    count_ -= queue_.remove(info);
  }
  cv_.notify_all();
}

void TimerContext::Clear() {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    count_ = 0;
  }
  cv_.notify_all();
}

void TimerContext::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
}

bool TimerContext::IsStopped() {
  std::lock_guard lock(mutex_);
  return stop_;
}

void TimerContext::StopAndJoin() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void TimerContext::ThreadMain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    bool due = false;
    while (!queue_.empty() && !stop_) {
      const std::int64_t deadline = queue_.front()->deadline;
      const std::int64_t now = now_ns();
      // Example: a deadline 6 ms away is within kEarlyNs, so it fires now rather than waiting.
      if (deadline <= now + kEarlyNs) {
        due = true;
        break;
      }
      const auto wait = std::min<std::chrono::nanoseconds>(
          std::chrono::nanoseconds(deadline - now), kLongestWait);
      cv_.wait_for(lock, wait);
    }
    if (stop_) return;
    // Cancel or Clear may have emptied the queue during the wait. Then nothing is due and the
    // thread waits again.
    if (!due || queue_.empty()) continue;
    auto info = std::move(queue_.front());
    queue_.pop_front();
    --count_;
    // Unlocked while posting, so the run loop's mutex is never taken under this one, and Add can
    // proceed meanwhile.
    lock.unlock();
    InvokeTimer(std::move(info));
    lock.lock();
  }
}

void TimerContext::InvokeTimer(std::shared_ptr<TimerInfo> info) {
  loop_->Post([info = std::move(info)] {
    if (info->task) info->task();
  });
}

// Pending tasks share data_, so they find a null owner and return without calling back.
Timer::~Timer() { data_->owner = nullptr; }

void Timer::Timeout(std::int64_t delay_ms) {
  // Every Timeout and Cancel bumps the counter, so only the task from the latest Timeout finds a
  // match and fires.
  const std::uint32_t generation = ++generation_;
  RunLoop::Instance().PostDelayed(delay_ms, [data = data_, generation] {
    Timer* owner = data->owner;
    if (owner == nullptr || owner->generation_ != generation || !owner->callback_) return;
    owner->callback_();
  });
}

}  // namespace orvo_sdk
