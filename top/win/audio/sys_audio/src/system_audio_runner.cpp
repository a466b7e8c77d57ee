/*
 * Runs captures on one dedicated thread, which enters the multithreaded COM apartment and executes
 * posted tasks in order. Start posts a Capture task and blocks on its set-up promise. Capture sets
 * that result, runs the recorder until it returns, then fulfils the end promise that Stop waits on
 * through done_. Stop sets both the atomic flag and the stop event: the recorder checks the flag
 * between waits, and the event wakes a wait in progress.
 */
#include "system_audio_runner.h"

#include "audio/audio_errors.h"
#include "audio/audio_log.h"
#include "fail_fast.h"
#include "platform/audio_devices/sync.h"
#include "platform/com/apartment.h"
#include "platform/windows/system.h"

namespace audio {
namespace {
constexpr const char* kSystemAudioRunnerLog = "top/win/audio/sys_audio/src/system_audio_runner";
}

SystemAudioRunner::SystemAudioRunner()
    : stop_event_(ad::CreateEventA(nullptr, 0, 0, nullptr)) {
  if (stop_event_ == 0) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "CreateEventA");
  }
  thread_ = std::thread([this] { ThreadMain(); });
}

SystemAudioRunner::~SystemAudioRunner() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    // Clearing accepting_ under the mutex wakes ThreadMain, which destroys any queued tasks
    // without running them and leaves the apartment, so the join below returns.
    accepting_ = false;
  }
  wake_.notify_all();
  thread_.join();
  done_ = {};
  FailFastUnless(ad::CloseHandle(stop_event_) != 0);
  recorder_.reset();
  queue_.clear();
}

std::error_code SystemAudioRunner::Start(SystemRecorder::Listener* listener, bool include,
                                         int process_id) {
  // Stopping first means at most one capture ever uses recorder_ and the shared stop flag and
  // event.
  Stop();
  std::promise<std::error_code> setup;
  std::promise<void> end;
  std::future<std::error_code> setup_result = setup.get_future();
  done_ = end.get_future();
  Post([this, setup = std::move(setup), end = std::move(end), listener, process_id,
        include]() mutable {
    Capture(std::move(setup), std::move(end), listener, process_id, include);
  });
  try {
    return setup_result.get();
  } catch (const std::future_error&) {
    // The task went without running: the thread is ending.
    done_ = {};
    return MakeAudioError(kErrOperationNotSupported);
  }
}

void SystemAudioRunner::Stop() {
  stop_requested_.store(true);
  FailFastUnless(ad::SetEvent(stop_event_) != 0);
  if (done_.valid()) {
    // Moving done_ out leaves it invalid, so a later Stop finds nothing to wait for and returns at
    // once.
    std::future<void> done = std::move(done_);
    done.wait();
  }
}

void SystemAudioRunner::Post(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void SystemAudioRunner::Capture(std::promise<std::error_code> setup, std::promise<void> end,
                                SystemRecorder::Listener* listener, int process_id,
                                bool include) {
  std::error_code result;
  if (!in_multithreaded_apartment_) {
    // The capture client lives in the multithreaded apartment only.
    result = MakeAudioError(kErrNotSupported);
  } else {
    try {
      // The previous recorder is destroyed here, on the thread that created it, before the new one
      // exists.
      recorder_.reset();
      recorder_ = std::make_unique<SystemRecorder>(listener, static_cast<std::uint32_t>(process_id),
                                                   include);
      result = recorder_->Init();
    } catch (const std::exception&) {
      result = MakeAudioError(kErrOperationNotSupported);
    }
  }
  if (result) {
    // Nothing runs: the end is reached already, so a later Stop does not wait.
    setup.set_value(result);
    end.set_value();
    return;
  }
  // The flag and event are cleared after set-up succeeds but before the set-up result releases
  // Start, so a Stop issued after Start returns cannot be lost.
  stop_requested_.store(false);
  FailFastUnless(ad::ResetEvent(stop_event_) != 0);
  capturing_.store(true);
  setup.set_value(std::error_code{});
  try {
    recorder_->Run(stop_event_, &stop_requested_);
  } catch (const std::exception& e) {
    LogFmt(kLogError, kSystemAudioRunnerLog, __LINE__, "operator()", "Unknown exception {}", e.what());
  }
  capturing_.store(false);
  end.set_value();
}

void SystemAudioRunner::ThreadMain() {
  // Priority and name are set before any task runs; the tests read both back from the thread that
  // delivered packets.
  ad::SetThreadPriority(pelora::win::GetCurrentThread(), ad::THREAD_PRIORITY_TIME_CRITICAL);
  pelora::win::SetThreadDescription(pelora::win::GetCurrentThread(), u"system_audio_capturer");
  const pelora::win::HRESULT hr =
      pelora::com::CoInitializeEx(nullptr, pelora::com::COINIT_MULTITHREADED);
  // If CoInitializeEx fails, the thread still runs tasks, but every Capture fails with
  // kErrNotSupported and CoUninitialize is skipped at exit.
  in_multithreaded_apartment_ = hr >= 0;
  for (;;) {
    std::deque<Task> tasks;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !queue_.empty() || !accepting_; });
      if (!accepting_) {
        // Tasks are taken out under the lock but destroyed after unlocking. Destroying an unrun
        // Capture task breaks its set-up promise, which wakes Start with a future_error.
        tasks = std::move(queue_);
        lock.unlock();
        tasks.clear();  // destroyed without running
        if (in_multithreaded_apartment_) pelora::com::CoUninitialize();
        return;
      }
      tasks = std::move(queue_);
    }
    for (auto& task : tasks) {
      task();
      // Each task is destroyed right after it runs, so its moved-in promises and captures are
      // released before the next task starts.
      task = nullptr;
    }
  }
}

}  // namespace audio
