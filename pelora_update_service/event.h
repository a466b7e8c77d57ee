// A manual-reset event: once set, every wait returns until it is reset.
#pragma once

#include <condition_variable>
#include <mutex>

namespace pelora::update_service {

class ManualResetEvent {
 public:
  void Set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    changed_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

}  // namespace pelora::update_service
