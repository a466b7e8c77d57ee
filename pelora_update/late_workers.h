// Installer workers that the main thread stopped waiting for. Each keeps its
// own copy of the application object, so it shares nothing with the next
// attempt; the run joins them all before it ends.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

namespace pelora::updater {

class LateWorkers {
 public:
  ~LateWorkers() { JoinAll(); }
  void Add(std::thread worker) {
    std::lock_guard lock(mutex_);
    workers_.push_back(std::move(worker));
  }
  void JoinAll() {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

}  // namespace pelora::updater
