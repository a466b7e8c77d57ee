#include "runner/waker.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <condition_variable>
#include <new>
#include <type_traits>
#include <vector>

namespace runner {

namespace detail {

// The coroutines parked by wakers on one execution context. Its shutdown
// ends them all and refuses later parking; a wake-up hands its coroutine to
// the executor only while the context is not shutting down, and the shutdown
// waits for a hand-over already under way.
struct WaitRegistry {
  std::mutex mutex;
  std::condition_variable idle;
  std::atomic<bool> down{false};
  // Raised under the mutex, lowered without it: a hand-over's end takes the
  // mutex only when a shutdown waits for it.
  std::atomic<int> handing_over{0};
  Waker* head = nullptr;

  void link(Waker* w) {
    w->prev_ = nullptr;
    w->next_ = head;
    if (head) head->prev_ = w;
    head = w;
  }
  void unlink(Waker* w) {
    if (w->prev_) w->prev_->next_ = w->next_;
    else head = w->next_;
    if (w->next_) w->next_->prev_ = w->prev_;
    w->prev_ = w->next_ = nullptr;
  }
  void handed_over() {
    if (handing_over.fetch_sub(1) == 1 && down.load()) {
      std::lock_guard lock(mutex);
      idle.notify_all();
    }
  }
  void shut_down() {
    std::vector<Parked> ended;
    {
      std::unique_lock lock(mutex);
      down = true;
      while (Waker* w = head) {
        ended.push_back(std::move(w->parked_));
        unlink(w);
      }
      idle.wait(lock, [this] { return handing_over.load() == 0; });
    }
    // Outside the lock: an ending coroutine may notify other wakers.
  }
};

namespace {

class WaitService final : public asio::execution_context::service {
 public:
  using key_type = WaitService;
  static inline asio::execution_context::id id;
  explicit WaitService(asio::execution_context& context)
      : service(context), registry(std::make_shared<WaitRegistry>()) {}
  const std::shared_ptr<WaitRegistry> registry;

 private:
  void shutdown() override { registry->shut_down(); }
};

// The last context a wait on this thread ran on, to spare the lookup.
thread_local asio::execution_context* t_context = nullptr;
thread_local std::shared_ptr<WaitRegistry> t_registry;

const std::shared_ptr<WaitRegistry>& registry_of(asio::execution_context& context, bool fresh) {
  if (fresh || t_context != &context) {
    t_registry = asio::use_service<WaitService>(context).registry;
    t_context = &context;
  }
  return t_registry;
}

}  // namespace

Parked::Parked(Parked&& other) noexcept {
  if (other.ops_) {
    other.ops_->relocate(other.buffer_, buffer_);
    ops_ = std::exchange(other.ops_, nullptr);
  }
}

Parked& Parked::operator=(Parked&& other) noexcept {
  if (this == &other) return *this;
  if (ops_) std::exchange(ops_, nullptr)->destroy(buffer_);
  if (other.ops_) {
    other.ops_->relocate(other.buffer_, buffer_);
    ops_ = std::exchange(other.ops_, nullptr);
  }
  return *this;
}

Parked::~Parked() {
  if (ops_) ops_->destroy(buffer_);
}

template <class Handler>
void Parked::emplace(Handler handler) {
  static_assert(sizeof(Handler) <= kSize && alignof(Handler) <= alignof(std::max_align_t));
  static constexpr Ops ops{
      [](void* b, bool here) {
        auto* h = std::launder(static_cast<Handler*>(b));
        Handler moved(std::move(*h));
        h->~Handler();
        if (here) {
          asio::dispatch(std::move(moved));
        } else {
          asio::post(std::move(moved));
        }
      },
      [](void* b) { std::launder(static_cast<Handler*>(b))->~Handler(); },
      [](void* from, void* to) {
        auto* h = std::launder(static_cast<Handler*>(from));
        ::new (to) Handler(std::move(*h));
        h->~Handler();
      },
  };
  ::new (static_cast<void*>(buffer_)) Handler(std::move(handler));
  ops_ = &ops;
}

void Parked::hand_over(bool here) { std::exchange(ops_, nullptr)->hand_over(buffer_, here); }

namespace {
// How deep inline wake-ups nest on this thread: past a few, a wake-up is
// posted, so that a chain of them cannot grow the stack without bound.
thread_local int t_inline_depth = 0;
constexpr int kInlineDepth = 4;
}  // namespace

}  // namespace detail

Waker::~Waker() {
  detail::Parked left;  // a waker released under a parked coroutine ends it
  if (!registry_) return;
  std::lock_guard lock(registry_->mutex);
  if (parked_) {
    left = std::move(parked_);
    registry_->unlink(this);
  }
}

void Waker::notify() { wake(false); }
void Waker::notify_inline() { wake(detail::t_inline_depth < detail::kInlineDepth); }

void Waker::wake(bool here) {
  detail::Parked woken;
  detail::WaitRegistry* registry = nullptr;
  {
    std::lock_guard lock(lock_);
    if (!registry_) {
      notified_ = true;
      return;
    }
    std::lock_guard reg(registry_->mutex);
    // Nothing parked: no wait yet, one already woken, or the shutdown ended
    // it. The next wait takes the notification.
    if (!parked_) {
      notified_ = true;
      return;
    }
    // The parked wait takes this notification as it is woken.
    registry_->unlink(this);
    woken = std::move(parked_);
    ++registry_->handing_over;
    registry = registry_.get();
  }
  // Unlocked: the executor may run or destroy the coroutine at once. The
  // registry outlives the hand-over: the shutdown waits for it.
  if (here) {
    ++detail::t_inline_depth;
    woken.hand_over(true);
    --detail::t_inline_depth;
  } else {
    woken.hand_over(false);
  }
  registry->handed_over();
}

template <class Handler>
void Waker::park(Handler handler) {
  auto& context = asio::query(asio::get_associated_executor(handler), asio::execution::context);
  std::unique_lock lock(lock_);
  if (notified_) {
    // Notified between the call of wait() and its start.
    notified_ = false;
    lock.unlock();
    asio::post(std::move(handler));
    return;
  }
  // A context may reuse the address of one that is gone: a registry found
  // down is looked up afresh.
  for (bool fresh = false;; fresh = true) {
    // The same registry as the last wait's is kept without a copy: its
    // count is shared by every thread.
    const auto& found = detail::registry_of(context, fresh);
    if (registry_ != found) registry_ = found;
    std::lock_guard reg(registry_->mutex);
    if (!registry_->down) {
      parked_.emplace(std::move(handler));
      registry_->link(this);
      return;
    }
    if (fresh) break;
  }
  // The context is shutting down: `handler` goes here, ending the coroutine.
}

// The handler of a frameless wait in an awaitable coroutine.
template void Waker::park(asio::detail::awaitable_async_op_handler<void(), asio::any_io_executor>);

namespace {
asio::awaitable<void> at_once() { co_return; }
}  // namespace

asio::awaitable<void> Waker::wait() {
  // Not a coroutine: a parked wait holds only the frame of the operation.
  {
    std::lock_guard lock(lock_);
    if (notified_) {
      notified_ = false;
      return at_once();
    }
  }
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) { park(std::move(handler)); }, asio::use_awaitable);
}

}  // namespace runner
