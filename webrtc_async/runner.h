// Runner: the dedicated thread that owns one outside object (the context or
// one peer connection) and runs every call on it, one at a time, in the order
// the calls were handed over. Asynchronous callers await each call's result.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "runner/asio.h"
#include "runner/oneshot.h"
#include "webrtc_async/webrtc_async_error.h"

namespace webrtc_async {

// Starts `main` on a new thread; 0 or the operating system's error. Tests
// swap in starters that fail.
using ThreadStarter = std::function<int(std::function<void()> main)>;
// A detached thread with a 2 MiB stack.
int start_detached_thread(std::function<void()> main);

namespace detail {

template <class T>
struct RunnerTask {
  virtual ~RunnerTask() = default;
  virtual void run(T& target) = 0;
};

// The task channel: unbounded, first in first out, closed for the receiver
// only when it is empty and has no senders.
template <class T>
class TaskQueue {
 public:
  using Task = std::unique_ptr<RunnerTask<T>>;

  // The task comes back when the receiving end is gone.
  std::optional<Task> send(Task task) {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_) return std::optional<Task>(std::move(task));
    tasks_.push_back(std::move(task));
    wake_.notify_one();
    return std::nullopt;
  }
  void senders_gone() {
    std::lock_guard lock(mutex_);
    senders_alive_ = false;
    wake_.notify_one();
  }
  // Blocks without a time-out; nothing once closed.
  Task receive() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !tasks_.empty() || !senders_alive_; });
    if (tasks_.empty()) return nullptr;
    Task t = std::move(tasks_.front());
    tasks_.pop_front();
    return t;
  }
  void receiver_gone() {
    std::deque<Task> dropped;
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    dropped.swap(tasks_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool senders_alive_ = true;
  bool receiver_alive_ = true;
};

}  // namespace detail

template <class T>
class Runner {
  using Queue = detail::TaskQueue<T>;
  // Shared by the copies of one runner; the last copy closes the channel.
  struct SenderSide {
    explicit SenderSide(std::shared_ptr<Queue> q) : queue(std::move(q)) {}
    SenderSide(const SenderSide&) = delete;
    ~SenderSide() { queue->senders_gone(); }
    std::shared_ptr<Queue> queue;
  };
  // What the runner thread owns: the receiving end, then the target. Dropped
  // in that order, also when the thread never started.
  struct ThreadSide {
    std::shared_ptr<Queue> queue;
    std::optional<T> target;
    ThreadSide(std::shared_ptr<Queue> q, T t) : queue(std::move(q)), target(std::move(t)) {}
    ThreadSide(ThreadSide&&) = default;
    ~ThreadSide() {
      if (queue) queue->receiver_gone();
      queue.reset();
      target.reset();
    }
    void loop() {
      while (auto task = queue->receive()) {
        // A task that ends abnormally ends the thread, like a crashed one.
        try {
          task->run(*target);
        } catch (...) {
          return;
        }
      }
    }
  };

 public:
  // Starts the thread that owns `target`. When it cannot be started the
  // target is dropped here and the operating system's error returned.
  static AsyncResult<Runner> start(T target, const ThreadStarter& starter = start_detached_thread) {
    auto queue = std::make_shared<Queue>();
    auto side = std::make_shared<ThreadSide>(queue, std::move(target));
    Runner runner(std::make_shared<SenderSide>(queue));
    int err = starter([side = std::move(side)] { side->loop(); });
    if (err != 0) return pelora::unexpected(WebrtcAsyncError(IoError::from_os(err)));
    return runner;
  }

  // Runs `op(target)` on the runner thread and completes with its result, or
  // at once with StdIoError when the thread is gone. The task is handed over
  // when the call is first resumed; a call dropped before that sends nothing,
  // one dropped after it still runs, its result discarded.
  template <class Op, class R = std::invoke_result_t<Op&, T&>>
  asio::awaitable<AsyncResult<R>> run(Op op) const {
    // (No structured bindings or lambda temporaries inside co_await here:
    // g++ 12 mishandles both in coroutines.)
    auto slot = runner::oneshot<R>();
    auto rx = std::move(slot.second);
    auto task = make_task([op = std::move(op), tx = std::move(slot.first)](T& target) mutable {
      tx.send(op(target));
    });
    if (auto posted = post(std::move(task)); !posted) co_return pelora::unexpected(posted.error());
    auto result = co_await rx.wait();
    // A task dropped unrun (its thread ended first) reports like a failed send.
    if (!result) co_return pelora::unexpected(WebrtcAsyncError(send_failed()));
    co_return std::move(*result);
  }

  // The hand-over step of run().
  AsyncResult<void> post(std::unique_ptr<detail::RunnerTask<T>> task) const {
    if (auto back = sender_->queue->send(std::move(task))) {
      back->reset();  // destroyed with everything it carries
      return pelora::unexpected(WebrtcAsyncError(send_failed()));
    }
    return {};
  }

 private:
  explicit Runner(std::shared_ptr<SenderSide> s) : sender_(std::move(s)) {}

  template <class F>
  static std::unique_ptr<detail::RunnerTask<T>> make_task(F f) {
    struct Task final : detail::RunnerTask<T> {
      explicit Task(F f) : f(std::move(f)) {}
      void run(T& target) override { f(target); }
      F f;
    };
    return std::make_unique<Task>(std::move(f));
  }

  std::shared_ptr<SenderSide> sender_;
};

// Drives an awaitable to completion on the calling thread (for the blocking
// exports of the flat interface).
template <class V>
V block_on(asio::awaitable<V> call);

}  // namespace webrtc_async

#include "webrtc_async/block_on.h"
