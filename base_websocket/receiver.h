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
#include "runner/waker.h"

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
  asio::awaitable<RecvResult> recv();
  // The same, or nothing when `deadline` passes first. A later deadline than
  // the last one's costs no timer work: the timer armed for the earlier one
  // wakes the wait, which then waits on.
  asio::awaitable<std::optional<RecvResult>> recv_until(std::optional<Clock::time_point> deadline);
  // recv_until in steps, for a caller that waits in its own frame:
  //   if (rx.yield_due()) co_await asio::post(executor, asio::deferred);
  //   auto item = rx.recv_ready();
  //   while (!item && !rx.past(deadline)) {
  //     co_await rx.wait_here(executor, deadline);
  //     item = rx.recv_ready();
  //   }
  // recv_ready gives what recv_until would give at once, if a message or
  // the end is there already.
  bool yield_due() const;
  std::optional<RecvResult> recv_ready();
  static bool past(std::optional<Clock::time_point> deadline) {
    return deadline && Clock::now() >= *deadline;
  }
  auto wait_here(const asio::any_io_executor& executor, std::optional<Clock::time_point> deadline) {
    return start_wait(executor, deadline).wait_here();
  }

  const WebSocketSender& sender() const { return sender_; }

 private:
  struct Wait;
  runner::Waker& start_wait(const asio::any_io_executor& executor,
                            std::optional<Clock::time_point> deadline);
  // The item that recv_until returns, logged and ending the stream as it says.
  RecvResult taken(RecvResult item);
  WebSocketReceiver(WebSocketSender sender, runner::Receiver<RecvResult> rx);
  WebSocketSender sender_;
  std::optional<runner::Receiver<RecvResult>> rx_;
  std::unique_ptr<Wait> wait_;  // the waiting's waker and timer, kept from call to call
};

}  // namespace base_websocket
