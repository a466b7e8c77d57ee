#include "base_websocket/sender.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "mlog/log.h"
#include "mlog/mask.h"
#include "runner/waker.h"

namespace base_websocket {

namespace {
constexpr const char* kSenderTarget = "base_websocket::sender";

asio::awaitable<void> close_in_background(std::shared_ptr<SendHalf> half) { co_await half->close(); }

asio::awaitable<void> serve_by_coroutine(std::shared_ptr<SendHalf> half,
                                         std::shared_ptr<SendOp> op) {
  if (op->message.kind == WebSocketMessage::Kind::Close) {
    co_await half->close();
    op->finish({});
  } else {
    auto sent = co_await half->send(std::move(op->message));
    op->finish(std::move(sent));
  }
}

// An op whose outcome one coroutine awaits.
struct AwaitedOp : SendOp {
  SendResult result;
  runner::Waker done;  // notified once, when finished

  void finish(SendResult r) override {
    result = std::move(r);
    done.notify();
  }
};
}  // namespace

void SendHalf::serve(std::shared_ptr<SendOp> op, const asio::any_io_executor& executor) {
  asio::co_spawn(executor, serve_by_coroutine(shared_from_this(), std::move(op)), asio::detached);
}

asio::awaitable<SendResult> serve_alone(SendHalf& half, WebSocketMessage message,
                                        asio::any_io_executor executor) {
  auto op = std::make_shared<AwaitedOp>();
  op->message = std::move(message);
  half.serve(op, executor);
  co_await op->done.wait();
  co_return std::move(op->result);
}

// The queue of sends and closes. The op being served holds the state; those
// behind it wait in `queue`, each as one small node whose caller waits on a
// waker, and the finish of one starts the next where it finished (for the
// websocket client, on the stream's strand, right after the write).
struct WebSocketSender::Queued::Op : SendOp {
  // The half that serves it; none for a turn that only waits for the ops
  // before it, its outcome set beforehand.
  std::shared_ptr<SendHalf> half;
  std::shared_ptr<State> owner;          // while served
  std::unique_ptr<WebSocketError> error;  // the outcome, once over
  std::atomic<bool> over{false};

  void finish(SendResult r) override;
  void end() {
    over.store(true, std::memory_order_release);
    wake_up();
  }
  bool is_over() const { return over.load(std::memory_order_acquire); }
  SendResult outcome() {
    if (error) return pelora::unexpected(std::move(*error));
    return {};
  }
  virtual void wake_up() = 0;

 protected:
  ~Op() = default;
};

struct WebSocketSender::State {
  using Op = Queued::Op;
  // Woken through a waker of the caller's.
  struct CallerWaked final : Op {
    std::shared_ptr<runner::Waker> wake;
    void wake_up() override { wake->notify_inline(); }
  };
  // Awaited in a frame of its own.
  struct SelfWaked final : Op {
    runner::Waker done;
    void wake_up() override { done.notify_inline(); }
  };

  std::mutex mutex;
  std::shared_ptr<SendHalf> half;  // guarded by `mutex`; never refilled
  std::deque<std::shared_ptr<Op>> queue;  // guarded by `mutex`
  bool serving = false;  // an op is out; guarded by `mutex`
  asio::any_io_executor executor;

  ~State() {
    // Last release of a connection still open: close it in the background.
    if (!half || !executor) return;
    asio::co_spawn(executor, close_in_background(std::move(half)), asio::detached);
  }

  // The op after the one that finished, if any.
  std::shared_ptr<Op> next() {
    std::lock_guard lock(mutex);
    if (queue.empty()) {
      serving = false;
      return nullptr;
    }
    auto op = std::move(queue.front());
    queue.pop_front();
    return op;
  }

  void serve(std::shared_ptr<Op> op, std::shared_ptr<State> self) {
    // Turns without a half are over when their turn comes.
    while (op && !op->half) {
      op->end();
      op = next();
    }
    if (!op) return;
    op->owner = std::move(self);
    auto* to = op->half.get();
    to->serve(std::move(op), executor);
  }

  // Queues `op` with `message` for the half, or as a turn without one (its
  // outcome `otherwise`) when the half is gone or `take_half` is false.
  // `before` runs under the lock, so that what it logs keeps the queue's order.
  template <class Before>
  void enqueue(const std::shared_ptr<State>& self, std::shared_ptr<Op> op,
               WebSocketMessage message, bool take_half, std::optional<WebSocketError> otherwise,
               Before before) {
    bool now = false;
    {
      std::lock_guard lock(mutex);
      before(message);
      if (half && take_half) {
        op->message = std::move(message);
        op->half = op->message.kind == WebSocketMessage::Kind::Close ? std::move(half) : half;
      } else if (otherwise) {
        op->error = std::make_unique<WebSocketError>(std::move(*otherwise));
      }
      now = !serving;
      if (now) {
        serving = true;
      } else {
        queue.push_back(op);
      }
    }
    if (now) serve(std::move(op), self);
  }

  // A text frame's op.
  void enqueue_text(const std::shared_ptr<State>& self, std::shared_ptr<Op> op, std::string text) {
    enqueue(self, std::move(op), WebSocketMessage::text(std::move(text)), true,
            WebSocketError::already_closed(), [](const WebSocketMessage& m) {
              // The frame goes out as it is; only the log line hides credentials.
              MLOG_INFO(kSenderTarget, "Try send: {}", mlog::mask_secrets(m.display()));
            });
  }
};

void WebSocketSender::Queued::Op::finish(SendResult r) {
  if (!r) error = std::make_unique<WebSocketError>(std::move(r.error()));
  auto state = std::move(owner);
  if (auto next = state->next()) state->serve(std::move(next), state);
  end();
}

WebSocketSender::WebSocketSender(std::shared_ptr<SendHalf> half, asio::any_io_executor executor)
    : state_(std::make_shared<State>()) {
  state_->half = std::move(half);
  state_->executor = std::move(executor);
}

bool WebSocketSender::Queued::done() const { return op_->is_over(); }

SendResult WebSocketSender::Queued::take() {
  auto op = std::move(op_);
  return op->outcome();
}

WebSocketSender::Queued WebSocketSender::queue_send(std::string text,
                                                    std::shared_ptr<runner::Waker> wake) const {
  auto op = std::make_shared<State::CallerWaked>();
  op->wake = std::move(wake);
  state_->enqueue_text(state_, op, std::move(text));
  return Queued(std::move(op));
}

asio::awaitable<SendResult> WebSocketSender::send(std::string text) const {
  auto op = std::make_shared<State::SelfWaked>();
  state_->enqueue_text(state_, op, std::move(text));
  while (!op->is_over()) co_await op->done.wait();
  co_return op->outcome();
}

asio::awaitable<void> WebSocketSender::close() const {
  auto op = std::make_shared<State::SelfWaked>();
  state_->enqueue(state_, op, WebSocketMessage::close(), true, std::nullopt,
                  [](const WebSocketMessage&) {
                    MLOG_INFO(kSenderTarget, "Try to close WebSocket connection");
                  });
  while (!op->is_over()) co_await op->done.wait();
}

asio::awaitable<void> WebSocketSender::discard() const {
  auto op = std::make_shared<State::SelfWaked>();
  state_->enqueue(state_, op, WebSocketMessage::close(), false, std::nullopt,
                  [this](const WebSocketMessage&) { state_->half.reset(); });
  while (!op->is_over()) co_await op->done.wait();
}

}  // namespace base_websocket
