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

  // Creates the channel and starts the reading task on `strand` (the
  // connection's, where the half's reads complete).
  static WebSocketReceiver spawn(WebSocketSender sender, std::unique_ptr<RecvHalf> half,
                                 asio::any_io_executor strand);

  WebSocketReceiver(WebSocketReceiver&&) noexcept;
  WebSocketReceiver& operator=(WebSocketReceiver&&) noexcept;
  ~WebSocketReceiver();

  // The next message or error, logged as "Recv: " / "On error: "; after
  // Close or an error every later call gives AlreadyClosed.
  asio::awaitable<RecvResult> recv() { co_return *co_await recv_until(std::nullopt); }
  // The same, or nothing when `deadline` passes first. A later deadline than
  // the last one's costs no timer work: the timer armed for the earlier one
  // wakes the wait, which then waits on.
  asio::awaitable<std::optional<RecvResult>> recv_until(std::optional<Clock::time_point> deadline);
  // What recv_until would give at once without waiting, if a message or the
  // end is there already; nothing when it would wait (or yield its turn).
  std::optional<RecvResult> recv_ready();

  const WebSocketSender& sender() const { return sender_; }

 private:
  struct Wait;
  // The item that recv_until returns, logged and ending the stream as it says.
  RecvResult taken(RecvResult item);
  WebSocketReceiver(WebSocketSender sender, runner::Receiver<RecvResult> rx);
  WebSocketSender sender_;
  std::optional<runner::Receiver<RecvResult>> rx_;
  std::unique_ptr<Wait> wait_;  // the waiting's waker and timer, kept from call to call
};

}  // namespace base_websocket
