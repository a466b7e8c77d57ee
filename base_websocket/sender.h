// WebSocketSender: a counted reference to a connection's sending half with
// its queue of sends and closes. They go out one after the other in the
// order they were asked for, each queued as one small node and the next
// started as the last one ends; the last reference released while the half
// is still there closes it from a detached task.
#pragma once

#include <memory>
#include <string>

#include "base_websocket/connection.h"

namespace runner {
class Waker;
}

namespace base_websocket {

class WebSocketSender {
 public:
  // `executor` runs the close task of the last release.
  WebSocketSender(std::shared_ptr<SendHalf> half, asio::any_io_executor executor);

  WebSocketSender clone() const { return *this; }

  // One text frame; AlreadyClosed once the connection is closed or ended.
  asio::awaitable<pelora::expected<void, WebSocketError>> send(std::string text) const;

  // The same send, queued without a frame of its own: `wake` is notified
  // once it is over, and the caller waits on it in its own frame.
  class Queued {
   public:
    bool done() const;
    // Once done, and only once.
    SendResult take();

   private:
    friend class WebSocketSender;
    struct Op;
    explicit Queued(std::shared_ptr<Op> op) : op_(std::move(op)) {}
    std::shared_ptr<Op> op_;
  };
  Queued queue_send(std::string text, std::shared_ptr<runner::Waker> wake) const;
  // Idempotent: one close frame however often it is called.
  asio::awaitable<void> close() const;
  // Drops the half without a close frame (the stream has ended).
  asio::awaitable<void> discard() const;

  long use_count() const { return state_.use_count(); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace base_websocket
