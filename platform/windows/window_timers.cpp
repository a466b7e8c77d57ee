// Window timers, served by one process-wide thread that posts WM_TIMER to
// the owning thread's queue; and the narrow window-procedure calls.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/windows/system.h"
#include "platform/windows/window_proc.h"
#include "platform/windows/window_state.h"
#include "platform/windows/windows.h"

namespace pelora::win {
namespace {

using Clock = std::chrono::steady_clock;
using Key = std::pair<HWND, std::uintptr_t>;

// A waiting tick is identified by message, window and timer id, so ticks of other timers on the
// same window are left alone.
bool is_tick(const MSG& m, const Key& key) {
  return m.message == WM_TIMER && m.hwnd == key.first && m.wParam == key.second;
}

// A window that is already being destroyed counts as gone, which stops its timers at the next
// tick.
std::shared_ptr<detail::ThreadQueue> queue_of(HWND hwnd) {
  auto& s = detail::state();
  std::lock_guard lock(s.m);
  auto it = s.windows.find(hwnd);
  if (it == s.windows.end() || it->second.destroying) return nullptr;
  return it->second.queue;
}

class TimerThread {
 public:
  // The thread starts on the first SetTimer or KillTimer call.
  static TimerThread& instance() {
    static TimerThread t;
    return t;
  }

  void set(const Key& key, std::chrono::milliseconds period) {
    std::lock_guard lock(m_);
    // Setting an existing key replaces its period and restarts the countdown from now. The notify
    // lets the thread recompute its nearest due time.
    timers_[key] = Timer{period, Clock::now() + period};
    cv_.notify_all();
  }

  bool kill(const Key& key) {
    {
      std::lock_guard lock(m_);
      // m_ is released before the queue lock is taken, so the timer mutex is never held together
      // with the state or queue locks.
      if (timers_.erase(key) == 0) return false;
    }
    if (auto q = queue_of(key.first)) {
      std::lock_guard lock(q->m);
      std::erase_if(q->posted, [&](const MSG& m) { return is_tick(m, key); });
    }
    return true;
  }

  ~TimerThread() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }

 private:
  struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point due;
  };

  // thread_ is declared last, so the mutex, condition variable and map are constructed before
  // run() starts on the new thread.
  TimerThread() : thread_([this] { run(); }) {}

  void run() {
    std::unique_lock lock(m_);
    while (!stop_) {
      if (timers_.empty()) {
        cv_.wait(lock);
        continue;
      }
      // Finding the earliest due timer is a linear scan over all timers on each wake.
      auto next = std::min_element(timers_.begin(), timers_.end(),
                                   [](auto& a, auto& b) { return a.second.due < b.second.due; });
      if (const auto due = next->second.due; Clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      const Key key = next->first;
      // The next due time is counted from now, not from the old due time. A late tick therefore
      // shifts the schedule instead of producing a burst of catch-up ticks.
      next->second.due = Clock::now() + next->second.period;
      // The lock is dropped while posting because post_tick takes the state mutex and a queue
      // mutex. kill() can remove the key during this gap; erase then finds nothing.
      lock.unlock();
      const bool alive = post_tick(key);
      lock.lock();
      if (!alive) timers_.erase(key);
    }
  }

  // False when the window has gone, which ends its timers.
  static bool post_tick(const Key& key) {
    auto q = queue_of(key.first);
    if (!q) return false;
    std::lock_guard lock(q->m);
    // A timer that already has a tick waiting adds no second one. This coalesces the ticks of a
    // thread that does not pump messages.
    if (std::none_of(q->posted.begin(), q->posted.end(),
                     [&](const MSG& m) { return is_tick(m, key); })) {
      q->posted.push_back(MSG{key.first, WM_TIMER, key.second, 0});
      q->cv.notify_all();
    }
    return true;
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::map<Key, Timer> timers_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapse, TIMERPROC proc) {
  if (proc != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsLocalWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  TimerThread::instance().set({hwnd, id},
                              std::chrono::milliseconds(std::max(elapse, USER_TIMER_MINIMUM)));
  return id;
}

BOOL KillTimer(HWND hwnd, std::uintptr_t id) {
  return TimerThread::instance().kill({hwnd, id}) ? TRUE : FALSE;
}

// The narrow forms forward to the wide ones unchanged, because no value read or written here
// depends on the character set.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) { return GetWindowLongPtrW(hwnd, index); }

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  return SetWindowLongPtrW(hwnd, index, value);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return CallWindowProcW(proc, hwnd, msg, wp, lp);
}

}  // namespace pelora::win
