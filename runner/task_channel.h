// An actor's mailbox: two unbounded queues of MailboxTasks, a priority queue
// (used only by the conference's leave) served before the normal queue.
// TaskSender is the shared address; when its last strong reference goes both
// queues close, and tasks still in the normal queue are dropped unrun.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "mlog/log.h"
#include "runner/channel.h"
#include "runner/oneshot.h"
#include "runner/runner_error.h"

namespace runner {

// One unit of work for an actor with state S: called once with exclusive
// access to the state; the returned operation is awaited to its end.
template <class S>
class MailboxTask {
 public:
  template <class F>
    requires std::is_invocable_r_v<asio::awaitable<void>, F&, S&>
  MailboxTask(F f) : box_(std::make_unique<Box<F>>(std::move(f))) {}  // NOLINT: boxing

  MailboxTask(MailboxTask&&) noexcept = default;
  MailboxTask& operator=(MailboxTask&&) noexcept = default;

  // The task must stay alive until the returned operation has ended.
  asio::awaitable<void> operator()(S& state) { return box_->run(state); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual asio::awaitable<void> run(S& state) = 0;
  };
  template <class F>
  struct Box final : Base {
    explicit Box(F f) : f(std::move(f)) {}
    asio::awaitable<void> run(S& state) override { return f(state); }
    F f;
  };
  std::unique_ptr<Base> box_;
};

template <class S>
class TaskReceiver;
template <class S>
class WeakTaskSender;

template <class S>
class TaskSender {
  struct Address {
    Sender<MailboxTask<S>> priority;
    Sender<MailboxTask<S>> normal;
  };

 public:
  // Puts the task into the normal queue. Fails, dropping the task, when the
  // actor's receiving end is gone.
  pelora::expected<void, RunnerError> post(MailboxTask<S> task) const {
    return put(address_->normal, std::move(task));
  }
  pelora::expected<void, RunnerError> post_priority(MailboxTask<S> task) const {
    return put(address_->priority, std::move(task));
  }

  // Posts `f` (S& -> awaitable<R>) and awaits its result: ReceiverClosed when
  // the actor is gone, RequestCancelled when the task was dropped unrun.
  template <class F>
  auto request(F f) const {
    return ask(std::move(f), false);
  }
  template <class F>
  auto priority_request(F f) const {
    return ask(std::move(f), true);
  }

  WeakTaskSender<S> downgrade() const;

 private:
  template <class U>
  friend std::pair<TaskSender<U>, TaskReceiver<U>> mailbox();
  friend class WeakTaskSender<S>;
  explicit TaskSender(std::shared_ptr<Address> a) : address_(std::move(a)) {}

  static pelora::expected<void, RunnerError> put(const Sender<MailboxTask<S>>& q,
                                                 MailboxTask<S> task) {
    if (!q.send(std::move(task))) return pelora::unexpected(RunnerError::ReceiverClosed);
    return {};
  }

  template <class F, class A = std::invoke_result_t<F&, S&>>
  auto ask(F f, bool priority) const -> asio::awaitable<pelora::expected<
      std::conditional_t<std::is_void_v<typename A::value_type>, void, typename A::value_type>,
      RunnerError>> {
    using R = typename A::value_type;
    using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto slot = oneshot<Slot>();  // no structured bindings in coroutines (g++ 12)
    auto rx = std::move(slot.second);
    MailboxTask<S> task([f = std::move(f), tx = std::move(slot.first)](S& state) mutable
                            -> asio::awaitable<void> {
      if constexpr (std::is_void_v<R>) {
        co_await f(state);
        tx.send(std::monostate{});
      } else {
        tx.send(co_await f(state));
      }
    });
    auto posted = priority ? post_priority(std::move(task)) : post(std::move(task));
    if (!posted) co_return pelora::unexpected(posted.error());
    auto reply = co_await rx.wait();
    if (!reply) co_return pelora::unexpected(RunnerError::RequestCancelled);
    if constexpr (std::is_void_v<R>) co_return pelora::expected<void, RunnerError>();
    else co_return std::move(*reply);
  }

  std::shared_ptr<Address> address_;
};

// A weak address, as the actor's own state and the connection-event handlers
// hold it: it does not keep the mailbox open.
template <class S>
class WeakTaskSender {
 public:
  WeakTaskSender() = default;
  std::optional<TaskSender<S>> upgrade() const {
    if (auto a = address_.lock()) return TaskSender<S>(std::move(a));
    return std::nullopt;
  }

 private:
  friend class TaskSender<S>;
  explicit WeakTaskSender(std::weak_ptr<typename TaskSender<S>::Address> a)
      : address_(std::move(a)) {}
  std::weak_ptr<typename TaskSender<S>::Address> address_;
};

template <class S>
WeakTaskSender<S> TaskSender<S>::downgrade() const {
  return WeakTaskSender<S>(address_);
}

template <class S>
class TaskReceiver {
 public:
  struct Poll {
    std::optional<MailboxTask<S>> task;
    bool closed = false;
  };

  // The priority queue first; "closed" as soon as it is closed and empty
  // (both queues close together, so what is left in the normal queue is
  // never run).
  Poll poll() {
    auto p = priority_.poll();
    if (p.item) return {std::move(p.item), false};
    if (p.closed) return {std::nullopt, true};
    auto n = normal_.poll();
    if (n.item) return {std::move(n.item), false};
    return {std::nullopt, n.closed};
  }

  void set_waker(const std::shared_ptr<Waker>& waker) {
    priority_.set_waker(waker);
    normal_.set_waker(waker);
  }

  // The next task alone, without other sources; nothing once closed.
  asio::awaitable<std::optional<MailboxTask<S>>> recv() {
    Poll p = co_await poll_until([this] { return poll(); },
                                 [](const Poll& p) { return p.task || p.closed; },
                                 [this](const std::shared_ptr<Waker>& w) { set_waker(w); });
    co_return std::move(p.task);
  }

 private:
  template <class U>
  friend std::pair<TaskSender<U>, TaskReceiver<U>> mailbox();
  TaskReceiver(Receiver<MailboxTask<S>> p, Receiver<MailboxTask<S>> n)
      : priority_(std::move(p)), normal_(std::move(n)) {}
  Receiver<MailboxTask<S>> priority_;
  Receiver<MailboxTask<S>> normal_;
};

template <class S>
std::pair<TaskSender<S>, TaskReceiver<S>> mailbox() {
  auto [ptx, prx] = channel<MailboxTask<S>>();
  auto [ntx, nrx] = channel<MailboxTask<S>>();
  auto address = std::make_shared<typename TaskSender<S>::Address>(
      typename TaskSender<S>::Address{std::move(ptx), std::move(ntx)});
  return {TaskSender<S>(std::move(address)), TaskReceiver<S>(std::move(prx), std::move(nrx))};
}

// Posts without waiting; on a closed mailbox logs under `target`
// "post!(" + `source_text` + ") failed(receiver channel has been closed)".
template <class S>
void post_or_log(const TaskSender<S>& sender, std::type_identity_t<MailboxTask<S>> task,
                 std::string_view target,
                 std::string_view source_text) {
  if (auto r = sender.post(std::move(task)); !r)
    MLOG_ERROR(target, "post!({}) failed({})", source_text, display(r.error()));
}

}  // namespace runner

// POST(target, sender, closure): post_or_log with the two arguments' source text.
#define POST(target, sender, ...) \
  ::runner::post_or_log((sender), __VA_ARGS__, (target), #sender ", " #__VA_ARGS__)
