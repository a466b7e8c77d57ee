// A wake-up sink for tests: counts Notify calls and wakes a waiting thread.
#pragma once

#include "orvo_sdk/orvo_sdk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvo_sdk::testing {

class CountingEvent : public velto::BaseSDKEvent {
 public:
  explicit CountingEvent(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~CountingEvent() override {
    if (destroyed_) ++*destroyed_;
  }
  bool Notify() override {
    std::lock_guard lock(m_);
    ++notifies_;
    cv_.notify_all();
    return true;
  }
  int notifies() {
    std::lock_guard lock(m_);
    return notifies_;
  }
  // Waits until Notify has been called `count` times in all.
  bool WaitForNotifies(int count, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, deadline, [&] { return notifies_ >= count; });
  }

 private:
  std::atomic<int>* destroyed_;
  std::mutex m_;
  std::condition_variable cv_;
  int notifies_ = 0;
};

}  // namespace orvo_sdk::testing
