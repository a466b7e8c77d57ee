// One wait of an actor's receive loop over several sources. Each wait starts
// at a random source and takes the first ready one in order from there; an
// item is taken from a source only when it is returned, so no source loses
// what it holds. Disabled sources are left out; when no source is enabled
// the wait reports that nothing is left.
//
//   auto outcome = co_await runner::receive(runner::tick_source(interval, has_pc),
//                                           runner::mailbox_source(receiver));
//   outcome->index() names the source, std::get<I>(*outcome) holds its item.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <tuple>
#include <utility>
#include <variant>

#include "runner/channel.h"
#include "runner/interval.h"
#include "runner/task_channel.h"
#include "runner/watch.h"

namespace runner {

// Timer-backed sources arm a timer that notifies the wait's waker.
class TimerArm {
 public:
  void arm(asio::any_io_executor ex, Interval::Clock::time_point at,
           const std::shared_ptr<Waker>& waker);
  void disarm();

 private:
  std::optional<asio::steady_timer> timer_;
};

// The actor's mailbox: a task, or nothing when it is closed.
template <class S>
struct MailboxSource {
  using item = std::optional<MailboxTask<S>>;
  TaskReceiver<S>* receiver;
  bool enabled() const { return true; }
  std::optional<item> poll() {
    auto p = receiver->poll();
    if (p.task) return item(std::move(p.task));
    if (p.closed) return item(std::nullopt);
    return std::nullopt;
  }
  void arm(asio::any_io_executor, const std::shared_ptr<Waker>& w) { receiver->set_waker(w); }
  void disarm() { receiver->set_waker(nullptr); }
};
template <class S>
MailboxSource<S> mailbox_source(TaskReceiver<S>& r) {
  return {&r};
}

// A periodic tick, offered only while `on`; gives the instant it was due.
struct TickSource {
  using item = Interval::Clock::time_point;
  Interval* interval;
  bool on;
  TimerArm timer;
  bool enabled() const { return on; }
  std::optional<item> poll() { return interval->poll(); }
  void arm(asio::any_io_executor ex, const std::shared_ptr<Waker>& w) {
    timer.arm(std::move(ex), interval->next_due(), w);
  }
  void disarm() { timer.disarm(); }
};
inline TickSource tick_source(Interval& interval, bool on) { return {&interval, on, {}}; }

// A deadline; absent means none, and the source never fires.
struct Deadline {};
struct DeadlineSource {
  using item = Deadline;
  std::optional<Interval::Clock::time_point> at;
  TimerArm timer;
  bool enabled() const { return at.has_value(); }
  std::optional<item> poll() {
    if (Interval::Clock::now() >= *at) return Deadline{};
    return std::nullopt;
  }
  void arm(asio::any_io_executor ex, const std::shared_ptr<Waker>& w) { timer.arm(std::move(ex), *at, w); }
  void disarm() { timer.disarm(); }
};
inline DeadlineSource deadline_source(std::optional<Interval::Clock::time_point> at) {
  return {at, {}};
}

// A watched value: its latest unseen value. Left out when absent, and from
// the moment its sender is gone.
template <class T>
struct WatchSource {
  using item = T;
  WatchReceiver<T>* receiver;
  bool gone = false;
  bool enabled() const { return receiver && !gone; }
  std::optional<item> poll() {
    auto p = receiver->poll();
    if (p.sender_gone) gone = true;
    return std::move(p.changed);
  }
  void arm(asio::any_io_executor, const std::shared_ptr<Waker>& w) { receiver->set_waker(w); }
  void disarm() {
    if (receiver) receiver->set_waker(nullptr);
  }
};
template <class T>
WatchSource<T> watch_source(WatchReceiver<T>* receiver) {
  return {receiver};
}

// A stream: its next item, or nothing at its end.
template <class T>
struct StreamSource {
  using item = std::optional<T>;
  Receiver<T>* receiver;
  bool enabled() const { return receiver != nullptr; }
  std::optional<item> poll() {
    auto p = receiver->poll();
    if (p.item) return item(std::move(p.item));
    if (p.closed) return item(std::nullopt);
    return std::nullopt;
  }
  void arm(asio::any_io_executor, const std::shared_ptr<Waker>& w) { receiver->set_waker(w); }
  void disarm() {
    if (receiver) receiver->set_waker(nullptr);
  }
};
template <class T>
StreamSource<T> stream_source(Receiver<T>* receiver) {
  return {receiver};
}

namespace detail {
size_t random_below(size_t n);
// Counts waits that returned without suspending; true when the caller should
// yield to the scheduler first.
bool budget_spent();
void budget_reset();
}  // namespace detail

template <class... Sources>
using ReceiveOutcome = std::variant<typename Sources::item...>;

template <class... Sources>
asio::awaitable<std::optional<ReceiveOutcome<Sources...>>> receive(Sources... sources) {
  using Outcome = ReceiveOutcome<Sources...>;
  constexpr size_t N = sizeof...(Sources);
  auto ex = co_await asio::this_coro::executor;
  if (detail::budget_spent()) co_await asio::post(ex, asio::use_awaitable);
  auto waker = std::make_shared<Waker>();
  std::tuple<Sources...> all(std::move(sources)...);
  auto each = [&](auto&& f) { std::apply([&](auto&... s) { (f(s), ...); }, all); };
  for (;;) {
    // Arm before looking, so that a change after the look wakes the wait.
    each([&](auto& s) {
      if (s.enabled()) s.arm(ex, waker);
    });
    std::optional<Outcome> outcome;
    bool any = false;
    const size_t start = detail::random_below(N);
    for (size_t k = 0; k < N && !outcome; ++k) {
      const size_t want = (start + k) % N;
      [&]<size_t... I>(std::index_sequence<I...>) {
        (void)((I == want ? ([&] {
          auto& s = std::get<I>(all);
          if (!s.enabled()) return;
          if (auto v = s.poll()) outcome.emplace(std::in_place_index<I>, std::move(*v));
          any = any || s.enabled();  // a watched value may drop out as it is looked at
        }(), true) : false) || ...);
      }(std::make_index_sequence<N>{});
    }
    if (outcome || !any) {
      each([](auto& s) { s.disarm(); });
      co_return outcome;
    }
    detail::budget_reset();
    co_await waker->wait();
    each([](auto& s) { s.disarm(); });
  }
}

}  // namespace runner
