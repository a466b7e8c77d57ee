#include "base_websocket/receiver.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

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
      (void)st->tx->send(std::move(result));  // dropped silently once the receiver is gone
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
                                           asio::any_io_executor executor) {
  auto [tx, rx] = runner::channel<RecvResult>();
  auto st = std::make_shared<TaskState>();
  st->tx.emplace(std::move(tx));
  st->sender.emplace(sender.clone());
  // Both coroutines share one strand so that the flags need no lock.
  auto strand = asio::make_strand(executor);
  asio::co_spawn(strand, read_loop(st, std::move(half)), asio::detached);
  asio::co_spawn(strand, watch_receiver(st), asio::detached);
  return WebSocketReceiver(std::move(sender), std::move(rx));
}

asio::awaitable<std::optional<RecvResult>> WebSocketReceiver::recv_until(
    std::optional<Clock::time_point> deadline) {
  if (!rx_) co_return RecvResult(pelora::unexpected(WebSocketError::already_closed()));
  auto outcome = co_await runner::receive(runner::stream_source(&*rx_),
                                          runner::deadline_source(deadline));
  if (!outcome || outcome->index() == 1) co_return std::nullopt;
  auto item = std::move(std::get<0>(*outcome));
  if (!item) {
    co_return RecvResult(pelora::unexpected(
        WebSocketError::of(WebSocketError::Kind::Io, "WebSocket stream aborted")));
  }
  if (!*item) {
    MLOG_ERROR("base_websocket::receiver", "On error: {}", item->error().display());
    rx_.reset();
  } else {
    // Server frames carry the room token too.
    MLOG_INFO("base_websocket::receiver", "Recv: {}", mlog::mask_secrets((*item)->display()));
    if ((*item)->kind == WebSocketMessage::Kind::Close) rx_.reset();
  }
  co_return std::move(*item);
}

}  // namespace base_websocket
