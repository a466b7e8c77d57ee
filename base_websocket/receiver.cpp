#include "base_websocket/receiver.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mlog/log.h"
#include "mlog/mask.h"
#include "runner/receive.h"

namespace base_websocket {
namespace {

// What the reading task and its watch of the receiver share.
struct TaskState {
  std::optional<runner::Sender<RecvResult>> tx;
  std::optional<WebSocketSender> sender;
  bool stopped = false;  // touched only on the task's executor
};

asio::awaitable<void> read_loop(std::shared_ptr<TaskState> st, std::unique_ptr<RecvHalf> half) {
  while (!st->stopped) {
    auto result = co_await half->recv();
    if (!result) {
      MLOG_ERROR("base_websocket::receiver", "On error: {}", result.error().display());
      st->stopped = true;
      co_await st->sender->close();
      (void)st->tx->send(std::move(result));
    } else if (result->kind == WebSocketMessage::Kind::Close) {
      st->stopped = true;
      co_await st->sender->discard();
      (void)st->tx->send(std::move(result));
    } else {
      (void)st->tx->send_inline(std::move(result));  // dropped silently once the receiver is gone
    }
  }
  st->sender.reset();
  half.reset();
  st->tx.reset();
}

// The receiver's departure closes a connection that is still open; the
// read loop goes on until the peer's answering close ends the stream.
asio::awaitable<void> watch_receiver(std::shared_ptr<TaskState> st) {
  if (!st->tx) co_return;
  co_await st->tx->closed();
  if (st->stopped || !st->sender) co_return;
  MLOG_DEBUG("base_websocket::receiver", "Message sender closed, closing WebSocket connection");
  auto sender = *st->sender;
  co_await sender.close();
}

}  // namespace

WebSocketReceiver WebSocketReceiver::spawn(WebSocketSender sender, std::unique_ptr<RecvHalf> half,
                                           asio::any_io_executor strand) {
  auto [tx, rx] = runner::channel<RecvResult>();
  auto st = std::make_shared<TaskState>();
  st->tx.emplace(std::move(tx));
  st->sender.emplace(sender.clone());
  // Both coroutines share the strand, so that the flags need no lock.
  asio::co_spawn(strand, read_loop(st, std::move(half)), asio::detached);
  asio::co_spawn(strand, watch_receiver(st), asio::detached);
  return WebSocketReceiver(std::move(sender), std::move(rx));
}

struct WebSocketReceiver::Wait {
  std::shared_ptr<runner::Waker> waker = std::make_shared<runner::Waker>();
  std::optional<asio::steady_timer> timer;
  Clock::time_point armed_at = Clock::time_point::min();

  // Makes sure that the timer wakes the waker at `at` or before.
  void arm_by(const asio::any_io_executor& executor, Clock::time_point at) {
    // Still pending and due no later: it wakes the wait early, which looks
    // at the clock and arms again.
    if (armed_at <= at && armed_at > Clock::now()) return;
    if (!timer) timer.emplace(executor);
    timer->expires_at(at);  // a wake-up of the earlier arming may still come: harmless
    armed_at = at;
    timer->async_wait([waker = waker](boost::system::error_code ec) {
      if (!ec) waker->notify();
    });
  }
};

WebSocketReceiver::WebSocketReceiver(WebSocketSender sender, runner::Receiver<RecvResult> rx)
    : sender_(std::move(sender)), rx_(std::move(rx)), wait_(std::make_unique<Wait>()) {
  rx_->set_waker(wait_->waker);
}
WebSocketReceiver::WebSocketReceiver(WebSocketReceiver&&) noexcept = default;
WebSocketReceiver& WebSocketReceiver::operator=(WebSocketReceiver&&) noexcept = default;
WebSocketReceiver::~WebSocketReceiver() = default;

bool WebSocketReceiver::yield_due() const { return runner::detail::budget_spent(); }

runner::Waker& WebSocketReceiver::start_wait(const asio::any_io_executor& executor,
                                             std::optional<Clock::time_point> deadline) {
  if (deadline) wait_->arm_by(executor, *deadline);
  runner::detail::budget_reset();
  return *wait_->waker;  // the channel's sends and the timer notify it
}

std::optional<RecvResult> WebSocketReceiver::recv_ready() {
  if (!rx_) return RecvResult(pelora::unexpected(WebSocketError::already_closed()));
  auto p = rx_->poll();
  if (p.item) return taken(std::move(*p.item));
  if (p.closed) {
    return RecvResult(pelora::unexpected(
        WebSocketError::of(WebSocketError::Kind::Io, "WebSocket stream aborted")));
  }
  return std::nullopt;
}

asio::awaitable<RecvResult> WebSocketReceiver::recv() {
  co_return *co_await recv_until(std::nullopt);
}

asio::awaitable<std::optional<RecvResult>> WebSocketReceiver::recv_until(
    std::optional<Clock::time_point> deadline) {
  if (!rx_) co_return RecvResult(pelora::unexpected(WebSocketError::already_closed()));
  auto executor = co_await asio::this_coro::executor;
  if (yield_due()) co_await asio::post(executor, asio::deferred);
  // The channel first: a message that is there when the deadline passes still comes.
  auto item = recv_ready();
  while (!item && !past(deadline)) {
    co_await wait_here(executor, deadline);
    item = recv_ready();
  }
  co_return item;
}

RecvResult WebSocketReceiver::taken(RecvResult item) {
  if (!item) {
    MLOG_ERROR("base_websocket::receiver", "On error: {}", item.error().display());
    rx_.reset();
  } else {
    // Server frames carry the room token too.
    MLOG_INFO("base_websocket::receiver", "Recv: {}", mlog::mask_secrets(item->display()));
    if (item->kind == WebSocketMessage::Kind::Close) rx_.reset();
  }
  return item;
}

}  // namespace base_websocket
