#include "base_websocket/sender.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "mlog/log.h"
#include "mlog/mask.h"
#include "runner/async_mutex.h"

namespace base_websocket {

namespace {
asio::awaitable<void> close_in_background(std::shared_ptr<SendHalf> half) { co_await half->close(); }

asio::awaitable<pelora::expected<void, WebSocketError>> already_closed() {
  co_return pelora::unexpected(WebSocketError::already_closed());
}

// The send under the lock. Not a coroutine: its log line's temporaries take
// no room in the frame of a send that waits its turn.
asio::awaitable<pelora::expected<void, WebSocketError>> send_now(SendHalf* half, std::string text) {
  auto message = WebSocketMessage::text(std::move(text));
  // The frame goes out as it is; only the log line hides credentials.
  MLOG_INFO("base_websocket::sender", "Try send: {}", mlog::mask_secrets(message.display()));
  if (!half) return already_closed();
  return half->send(std::move(message));
}
}  // namespace

struct WebSocketSender::State {
  runner::AsyncMutex lock;
  std::shared_ptr<SendHalf> half;  // guarded by `lock`; never refilled
  asio::any_io_executor executor;

  ~State() {
    // Last release of a connection still open: close it in the background.
    if (!half || !executor) return;
    asio::co_spawn(executor, close_in_background(std::move(half)), asio::detached);
  }
};

WebSocketSender::WebSocketSender(std::shared_ptr<SendHalf> half, asio::any_io_executor executor)
    : state_(std::make_shared<State>()) {
  state_->half = std::move(half);
  state_->executor = std::move(executor);
}

asio::awaitable<pelora::expected<void, WebSocketError>> WebSocketSender::send(
    std::string text) const {
  // The turn waits in this frame: a queued send holds no frame of the lock's.
  runner::AsyncMutex::Turn turn(state_->lock);
  while (!turn.granted()) co_await turn.wait();
  auto guard = turn.guard();
  co_return co_await send_now(state_->half.get(), std::move(text));
}

asio::awaitable<void> WebSocketSender::close() const {
  auto guard = co_await state_->lock.lock();
  MLOG_INFO("base_websocket::sender", "Try to close WebSocket connection");
  auto half = std::move(state_->half);
  if (half) co_await half->close();
}

asio::awaitable<void> WebSocketSender::discard() const {
  auto guard = co_await state_->lock.lock();
  state_->half.reset();
}

}  // namespace base_websocket
