// One-shot reply slot: carries one value from one sender to one waiting
// receiver. A sender released without a value closes the slot. Both ends
// share one small state (one allocation per slot). A value larger than a
// few pointers is held behind a pointer, allocated only when it is sent:
// a slot that waits costs little however large its reply.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runner/waker.h"

namespace runner {

template <class T>
class OneshotReceiver;

namespace detail {

// How a slot holds its value: in place up to a cache line, else boxed.
template <class T>
struct OneshotValue {
  static constexpr bool boxed = sizeof(T) > 64;
  using Held = std::conditional_t<boxed, std::unique_ptr<T>, std::optional<T>>;

  static Held hold(T&& value) {
    if constexpr (boxed) return std::make_unique<T>(std::move(value));
    else return Held(std::move(value));
  }
  // Into an empty `to`, leaving `from` empty: a move of a pointer or of a
  // value, never an allocation (the value type need not be assignable).
  static void move_over(Held& from, Held& to) {
    if constexpr (boxed) {
      to = std::move(from);
    } else if (from) {
      to.emplace(std::move(*from));
      from.reset();
    }
  }
  static std::optional<T> unhold(Held& held) {
    if (!held) return std::nullopt;
    std::optional<T> out(std::move(*held));
    held.reset();
    return out;
  }
};

template <class T>
struct OneshotState {
  using Held = typename OneshotValue<T>::Held;

  // Guards the fields below; held only to move flags and pointers (a value
  // is allocated, moved out of its box and destroyed outside it).
  TinyLock lock;
  bool sender_alive = true;
  bool receiver_alive = true;
  Held value;
  std::shared_ptr<Waker> waker;
  Waker own_waker;  // for a receiver that waits on nothing else

  // Ends the sender's side, with or without a value; false when the
  // receiver is gone (`value_in` then keeps the value, dropped by the caller).
  bool finish(Held& value_in, bool inline_wake = false) {
    std::shared_ptr<Waker> w;
    {
      std::lock_guard guard(lock);
      sender_alive = false;
      if (!receiver_alive) return false;
      OneshotValue<T>::move_over(value_in, value);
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
  using Value = detail::OneshotValue<T>;

 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    OneshotSender moved(std::move(other));
    std::swap(state_, moved.state_);
    return *this;
  }
  ~OneshotSender() {
    typename Value::Held none;
    if (state_) state_->finish(none);
  }

  // False (and the value dropped) when the receiver is gone or a value was sent.
  bool send(T value) { return put(std::move(value), false); }
  // The same, but a receiver waiting on this thread's context takes the
  // value before the call returns (see Waker::notify_inline).
  bool send_inline(T value) { return put(std::move(value), true); }
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard guard(state_->lock);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  bool put(T value, bool inline_wake) {
    if (!state_) return false;
    auto held = Value::hold(std::move(value));
    return std::exchange(state_, nullptr)->finish(held, inline_wake);
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
  using Value = detail::OneshotValue<T>;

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
    // Both go after the lock: the value may hold other slots, and the last
    // owner of a waker ends its parked wait.
    typename Value::Held dropped;
    std::shared_ptr<Waker> waker;
    std::lock_guard guard(state_->lock);
    state_->receiver_alive = false;
    waker.swap(state_->waker);
    Value::move_over(state_->value, dropped);
  }

  Poll poll() {
    typename Value::Held taken;
    bool closed = false;
    {
      std::lock_guard guard(state_->lock);
      if (state_->value) {
        Value::move_over(state_->value, taken);
        state_->sender_alive = false;
      } else {
        closed = !state_->sender_alive;
      }
    }
    return Poll{Value::unhold(taken), closed};
  }
  void set_waker(std::shared_ptr<Waker> waker) {
    std::lock_guard guard(state_->lock);
    state_->waker.swap(waker);  // the earlier one goes after the lock
  }
  // A value is there or the slot is closed: poll() would give either.
  bool ready() const {
    std::lock_guard guard(state_->lock);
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
