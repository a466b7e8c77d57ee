// One-shot reply slot: carries one value from one sender to one waiting
// receiver. A sender released without a value closes the slot. Both ends
// share one small state (one allocation per slot).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runner/waker.h"

namespace runner {

template <class T>
class OneshotReceiver;

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::shared_ptr<Waker> waker;
  Waker own_waker;  // for a receiver that waits on nothing else

  // Ends the sender's side, with or without a value; false when the
  // receiver is gone (the value is dropped outside the lock).
  bool finish(std::optional<T>& value_in, bool inline_wake = false) {
    std::shared_ptr<Waker> w;
    {
      std::lock_guard lock(mutex);
      sender_alive = false;
      if (!receiver_alive) return false;
      if (value_in) value.emplace(std::move(*value_in));
      w = waker;
    }
    if (w && inline_wake) {
      w->notify_inline();
    } else if (w) {
      w->notify();
    }
    return true;
  }
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    OneshotSender moved(std::move(other));
    std::swap(state_, moved.state_);
    return *this;
  }
  ~OneshotSender() {
    std::optional<T> none;
    if (state_) state_->finish(none);
  }

  // False (and the value dropped) when the receiver is gone or a value was sent.
  bool send(T value) { return put(std::move(value), false); }
  // The same, but a receiver waiting on this thread's context takes the
  // value before the call returns (see Waker::notify_inline).
  bool send_inline(T value) { return put(std::move(value), true); }
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  bool put(T value, bool inline_wake) {
    if (!state_) return false;
    std::optional<T> v(std::move(value));
    return std::exchange(state_, nullptr)->finish(v, inline_wake);
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  struct Poll {
    std::optional<T> item;
    bool closed = false;  // the sender went without a value, or it was taken
  };

  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    OneshotReceiver moved(std::move(other));
    std::swap(state_, moved.state_);
    return *this;
  }
  ~OneshotReceiver() {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed outside the lock: it may hold other slots
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->waker = nullptr;
    if (state_->value) {
      dropped.emplace(std::move(*state_->value));
      state_->value.reset();
    }
  }

  Poll poll() {
    Poll p;
    std::lock_guard lock(state_->mutex);
    if (state_->value) {
      p.item.emplace(std::move(*state_->value));
      state_->value.reset();
      state_->sender_alive = false;
    } else {
      p.closed = !state_->sender_alive;
    }
    return p;
  }
  void set_waker(std::shared_ptr<Waker> waker) {
    std::lock_guard lock(state_->mutex);
    state_->waker = std::move(waker);
  }
  // A value is there or the slot is closed: poll() would give either.
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->value || !state_->sender_alive;
  }
  // A waker inside the slot's own state, sharing its ownership: no
  // allocation of its own. Set it with set_waker and unset it before the
  // receiver goes, or the state keeps itself.
  std::shared_ptr<Waker> own_waker() const { return {state_, &state_->own_waker}; }

  // The value, or nothing when the sender went without one.
  asio::awaitable<std::optional<T>> wait() {
    Poll p = co_await poll_until([this] { return poll(); },
                                 [](const Poll& p) { return p.item || p.closed; },
                                 [this](std::shared_ptr<Waker> w) { set_waker(std::move(w)); });
    co_return std::move(p.item);
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace runner
