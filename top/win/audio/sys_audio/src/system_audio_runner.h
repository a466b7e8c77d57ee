// The capture thread "system_audio_capturer" with its task queue, and the
// synchronous start and stop of a capture on it.
#pragma once

#include "system_recorder.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace audio {

class SystemAudioRunner {
 public:
  using Task = std::move_only_function<void()>;

  SystemAudioRunner();
  ~SystemAudioRunner();
  SystemAudioRunner(const SystemAudioRunner&) = delete;
  SystemAudioRunner& operator=(const SystemAudioRunner&) = delete;

  // Stops a running capture, then sets up the new one on the capture thread
  // and returns its set-up result.
  std::error_code Start(SystemRecorder::Listener* listener, bool include, int process_id);
  // Ends a running capture and waits for its end; returns at once otherwise.
  void Stop();
  bool IsStarted() const { return capturing_.load(); }
  void Post(Task task);

 private:
  void ThreadMain();
  void Capture(std::promise<std::error_code> setup, std::promise<void> end,
               SystemRecorder::Listener* listener, int process_id, bool include);

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool accepting_ = true;
  std::deque<Task> queue_;
  std::unique_ptr<SystemRecorder> recorder_;
  std::atomic<bool> capturing_{false};
  std::atomic<bool> stop_requested_{false};
  pelora::win::HANDLE stop_event_ = 0;
  std::future<void> done_;
  bool in_multithreaded_apartment_ = false;  // the capture thread's own
};

}  // namespace audio
