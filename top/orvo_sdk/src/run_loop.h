// The process-wide task queue that carries everything the SDK reports onto
// the host's thread, and its timer thread.
#pragma once

#include "orvo_sdk/orvo_sdk.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace orvo_sdk {

class TimerContext;

class RunLoop {
 public:
  using Task = std::move_only_function<void()>;

  static RunLoop& Instance();

  // Public for tests, which drive loops of their own; the SDK uses Instance.
  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Without a sink the task is dropped unrun. The first task after a drain
  // calls the sink's Notify, with the lock held.
  void Post(Task task);
  // Posts the task once delay_ms have passed (negative counts as 0).
  void PostDelayed(std::int64_t delay_ms, Task task);

  // Runs the head task; true when more were left behind it.
  bool RunOnce();
  // Runs the tasks queued at the call; if one throws, the rest of that batch
  // is destroyed unrun and the exception leaves.
  void Run();
  bool IsEmpty();
  // Destroys the queued tasks unrun; the sink stays.
  void Clear();
  void SetEvent(velto::BaseSDKEvent* event);
  void Shutdown();

 private:
  std::mutex mutex_;
  std::list<Task> queue_;
  std::size_t count_ = 0;
  velto::ref_ptr<velto::BaseSDKEvent> event_;
  bool notified_ = false;
  std::shared_ptr<TimerContext> timers_;
};

}  // namespace orvo_sdk
