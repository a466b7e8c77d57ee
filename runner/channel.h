// Unbounded multi-producer, single-consumer channel. Sending never waits and
// fails (handing the item back) only when the receiver is gone; the receiver
// sees the channel closed when every sender is gone and nothing is left.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/compat/expected.h"
#include "runner/waker.h"

namespace runner {

namespace detail {
// A FIFO of items in a ring that keeps its slots from item to item: a steady
// stream through the channel allocates nothing once the ring has grown to
// it. An empty ring holds nothing, and one emptied after a burst lets its
// slots go.
template <class T>
class Ring {
 public:
  bool empty() const { return count_ == 0; }
  T& front() { return *slots_[head_]; }
  void push_back(T item) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) % slots_.size()].emplace(std::move(item));
    ++count_;
  }
  void pop_front() {
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    if (--count_ == 0) {
      head_ = 0;
      if (slots_.size() > kKept) std::vector<std::optional<T>>().swap(slots_);
    }
  }
  void swap(Ring& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(count_, other.count_);
  }

 private:
  static constexpr std::size_t kKept = 16;
  void grow() {
    std::vector<std::optional<T>> bigger(slots_.empty() ? 4 : slots_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i) {
      bigger[i].emplace(std::move(*slots_[(head_ + i) % slots_.size()]));
    }
    slots_.swap(bigger);
    head_ = 0;
  }
  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

template <class T>
struct ChannelState {
  std::mutex mutex;
  Ring<T> queue;
  size_t senders = 1;
  bool receiver_alive = true;
  std::shared_ptr<Waker> receiver_waker;
  std::vector<std::shared_ptr<Waker>> closed_wakers;

  void wake_receiver(std::unique_lock<std::mutex>& lock, bool inline_wake = false) {
    auto w = receiver_waker;
    lock.unlock();
    if (!w) return;
    if (inline_wake) {
      w->notify_inline();
    } else {
      w->notify();
    }
  }
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    Sender copy(other);
    std::swap(state_, copy.state_);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    Sender moved(std::move(other));
    std::swap(state_, moved.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->senders == 0) state_->wake_receiver(lock);
  }

  // The item comes back when the receiver is gone.
  pelora::expected<void, T> send(T item) const { return push(std::move(item), false); }
  // The same, but a receiver waiting on this thread's context takes the item
  // before the call returns (see Waker::notify_inline).
  pelora::expected<void, T> send_inline(T item) const { return push(std::move(item), true); }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // Completes once the receiver is gone.
  asio::awaitable<void> closed() const {
    auto waker = std::make_shared<Waker>();
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) co_return;
      state_->closed_wakers.push_back(waker);
    }
    co_await waker->wait();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  pelora::expected<void, T> push(T item, bool inline_wake) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return pelora::unexpected(std::move(item));
    state_->queue.push_back(std::move(item));
    state_->wake_receiver(lock, inline_wake);
    return {};
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  struct Poll {
    std::optional<T> item;
    bool closed = false;  // no senders and nothing left
  };

  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver moved(std::move(other));
    std::swap(state_, moved.state_);
    return *this;
  }
  ~Receiver() { close(); }

  Poll poll() {
    Poll p;
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      // Filled in place: g++ 12 at -O2 takes a moved-in expected's error
      // member for uninitialised.
      p.item.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
    } else {
      p.closed = state_->senders == 0;
    }
    return p;
  }

  // The waker notified on every send and when the last sender goes.
  void set_waker(std::shared_ptr<Waker> waker) {
    std::lock_guard lock(state_->mutex);
    state_->receiver_waker = std::move(waker);
  }

  // The next item; nothing once the channel is closed.
  asio::awaitable<std::optional<T>> recv() {
    Poll p = co_await poll_until([this] { return poll(); },
                                 [](const Poll& p) { return p.item || p.closed; },
                                 [this](std::shared_ptr<Waker> w) { set_waker(std::move(w)); });
    co_return std::move(p.item);
  }

  // Closes for the senders; queued items are destroyed unreceived.
  void close() {
    if (!state_) return;
    std::optional<detail::Ring<T>> dropped;
    std::vector<std::shared_ptr<Waker>> wakers;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return;
      state_->receiver_alive = false;
      state_->receiver_waker = nullptr;
      if (!state_->queue.empty()) dropped.emplace().swap(state_->queue);
      wakers.swap(state_->closed_wakers);
    }
    for (auto& w : wakers) w->notify();
    // `dropped` goes here, outside the lock: items may hold other channels.
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace runner
