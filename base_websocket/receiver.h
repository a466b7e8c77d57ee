// WebSocketReceiver: the receiving end of a connection's unbounded message
// channel, fed by one detached task that owns the receiving half. Releasing
// the receiver of an open connection makes that task close it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base_websocket/connection.h"
#include "base_websocket/sender.h"
#include "runner/channel.h"

namespace base_websocket {

class WebSocketReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  // Creates the channel and starts the reading task on `executor`.
  static WebSocketReceiver spawn(WebSocketSender sender, std::unique_ptr<RecvHalf> half,
                                 asio::any_io_executor executor);

  WebSocketReceiver(WebSocketReceiver&&) noexcept = default;
  WebSocketReceiver& operator=(WebSocketReceiver&&) noexcept = default;

  // The next message or error, logged as "Recv: " / "On error: "; after
  // Close or an error every later call gives AlreadyClosed.
  asio::awaitable<RecvResult> recv() { co_return *co_await recv_until(std::nullopt); }
  // The same, or nothing when `deadline` passes first.
  asio::awaitable<std::optional<RecvResult>> recv_until(std::optional<Clock::time_point> deadline);

  const WebSocketSender& sender() const { return sender_; }

 private:
  WebSocketReceiver(WebSocketSender sender, runner::Receiver<RecvResult> rx)
      : sender_(std::move(sender)), rx_(std::move(rx)) {}
  WebSocketSender sender_;
  std::optional<runner::Receiver<RecvResult>> rx_;
};

}  // namespace base_websocket
