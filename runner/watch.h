// Watched value: a single-value channel keeping only the latest value. Each
// receiver sees a change once; it learns when the sender is gone.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runner/waker.h"

namespace runner {

namespace detail {
// Shared by one sender and its receivers: version counts sends, each receiver compares it with the
// version it last saw, and wakers are keyed by receiver address, so each receiver holds at most
// one.
template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::mutex mutex;
  T value;
  uint64_t version = 0;
  bool sender_alive = true;
  std::vector<std::pair<const void*, std::shared_ptr<Waker>>> wakers;

  // Copies the wakers and unlocks before notifying, so a woken coroutine that polls or
  // re-registers at once does not wait on this mutex; the caller's lock stays unlocked afterwards.
  void wake_all(std::unique_lock<std::mutex>& lock) {
    std::vector<std::shared_ptr<Waker>> ws;
    for (auto& [who, w] : wakers) ws.push_back(w);
    lock.unlock();
    for (auto& w : ws) w->notify();
  }
};
}  // namespace detail

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    // Move-and-swap: the old state ends up in `moved`, whose destructor marks that channel's
    // sender gone and wakes its receivers.
    WatchSender moved(std::move(other));
    std::swap(state_, moved.state_);
    return *this;
  }
  ~WatchSender() {
    // A moved-from sender holds a null state and must not signal.
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->sender_alive = false;
    state_->wake_all(lock);
  }

  void send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->value = std::move(value);
    // Receivers detect a change by version, not by value, so sending an equal value still counts
    // as a change.
    ++state_->version;
    state_->wake_all(lock);
  }

  WatchReceiver<T> subscribe() const;

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch(U initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  struct Poll {
    std::optional<T> changed;   // the latest value, now marked as seen
    bool sender_gone = false;  // and no unseen change
  };

  // A copy starts from the same seen version, so it sees the same pending change, but it registers
  // no waker of its own.
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {}
  WatchReceiver(WatchReceiver&&) noexcept = default;
  ~WatchReceiver() {
    if (state_) set_waker(nullptr);
  }

  Poll poll() {
    std::lock_guard lock(state_->mutex);
    if (state_->version != seen_) {
      seen_ = state_->version;
      return {state_->value, false};
    }
    // sender_gone is reported only once no change is unseen, so the last value sent before the
    // sender ended is still delivered first.
    return {std::nullopt, !state_->sender_alive};
  }

  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  void set_waker(std::shared_ptr<Waker> waker) {
    std::lock_guard lock(state_->mutex);
    auto& ws = state_->wakers;
    // Removes this receiver's earlier waker, so a null argument only deregisters.
    ws.erase(std::remove_if(ws.begin(), ws.end(), [this](auto& p) { return p.first == this; }),
             ws.end());
    if (waker) ws.emplace_back(this, std::move(waker));
  }

  // The next unseen value; nothing once the sender is gone.
  asio::awaitable<std::optional<T>> changed() {
    // poll_until registers the waker before the first poll, so a send between a poll and the wait
    // still notifies it.
    Poll p = co_await poll_until([this] { return poll(); },
                                 [](const Poll& p) { return p.changed || p.sender_gone; },
                                 [this](std::shared_ptr<Waker> w) { set_waker(std::move(w)); });
    co_return std::move(p.changed);
  }

 private:
  friend class WatchSender<T>;
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch(U initial);
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, uint64_t seen)
      : state_(std::move(s)), seen_(seen) {}
  std::shared_ptr<detail::WatchState<T>> state_;
  uint64_t seen_;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::lock_guard lock(state_->mutex);
  // A new subscriber starts at the current version, so it sees only later sends.
  return WatchReceiver<T>(state_, state_->version);
}

// The initial value counts as seen.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace runner
