// Delayed tasks of the run loop: one timer thread keeps the deadlines and
// posts each due task to the run loop, so it runs on the host's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace orvo_sdk {

class RunLoop;

struct TimerInfo {
  std::int64_t deadline = 0;  // steady clock, ns
  std::move_only_function<void()> task;
};

class TimerContext : public std::enable_shared_from_this<TimerContext> {
 public:
  // A timer fires at most this long before its deadline, never after it
  // unless the host drains late.
  static constexpr std::int64_t kEarlyNs = 10'000'000;

  // Starts the timer thread, which posts due tasks to `loop`. The loop must
  // outlive StopAndJoin.
  static std::shared_ptr<TimerContext> Start(RunLoop& loop);

  void Add(std::int64_t delay_ms, std::move_only_function<void()> task);
  void Insert(std::shared_ptr<TimerInfo> info);
  void Cancel(const std::shared_ptr<TimerInfo>& info);
  void Clear();
  void Stop();
  bool IsStopped();
  // Stops the thread and waits for it, so that no post reaches a loop that
  // is going away.
  void StopAndJoin();

  explicit TimerContext(RunLoop& loop) : loop_(&loop) {}

 private:
  void ThreadMain();
  void InvokeTimer(std::shared_ptr<TimerInfo> info);

  RunLoop* loop_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::list<std::shared_ptr<TimerInfo>> queue_;
  std::size_t count_ = 0;
  std::thread thread_;
};

// A one-shot timer used on the host's thread: its callback runs there after
// the delay of the latest Timeout, unless cancelled or destroyed first.
class Timer {
 public:
  explicit Timer(std::function<void()> callback = {}) : callback_(std::move(callback)) {}
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void SetCallback(std::function<void()> callback) { callback_ = std::move(callback); }
  void Timeout(std::int64_t delay_ms);
  void Cancel() { ++generation_; }

 private:
  struct Data {
    Timer* owner;
  };
  std::function<void()> callback_;
  std::shared_ptr<Data> data_ = std::make_shared<Data>(Data{this});
  std::uint32_t generation_ = 0;
};

}  // namespace orvo_sdk
