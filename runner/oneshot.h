// One-shot reply slot: carries one value from one sender to one waiting
// receiver. A sender released without a value closes the slot.
#pragma once

#include <optional>
#include <utility>

#include "runner/channel.h"

namespace runner {

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(Sender<T> inner) : inner_(std::move(inner)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;

  // False (and the value dropped) when the receiver is gone or a value was sent.
  bool send(T value) {
    if (!inner_) return false;
    bool ok = inner_->send(std::move(value)).has_value();
    inner_.reset();
    return ok;
  }
  bool is_closed() const { return !inner_ || inner_->is_closed(); }

 private:
  std::optional<Sender<T>> inner_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(Receiver<T> inner) : inner_(std::move(inner)) {}

  // The value, or nothing when the sender went without one.
  asio::awaitable<std::optional<T>> wait() { return inner_.recv(); }
  typename Receiver<T>::Poll poll() { return inner_.poll(); }
  void set_waker(std::shared_ptr<Waker> waker) { inner_.set_waker(std::move(waker)); }

 private:
  Receiver<T> inner_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto [tx, rx] = channel<T>();
  return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

}  // namespace runner
