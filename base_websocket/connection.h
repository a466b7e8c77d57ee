// An opened websocket connection, as two halves owned and used
// independently: a read may run on the receiving half while the sending
// half sends or closes. The websocket client behind them is hidden here.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base_websocket/error.h"
#include "base_websocket/message.h"
#include "platform/compat/expected.h"
#include "runner/asio.h"

namespace base_websocket {

using RecvResult = pelora::expected<WebSocketMessage, WebSocketError>;

class RecvHalf {
 public:
  virtual ~RecvHalf() = default;
  // Text or Binary; Close once the stream has ended; or the error.
  virtual asio::awaitable<RecvResult> recv() = 0;
};

using SendResult = pelora::expected<void, WebSocketError>;

// One queued send (a Text or Binary message) or close (a Close message) of
// a sending half; whoever serves it calls finish exactly once.
class SendOp {
 public:
  WebSocketMessage message;
  virtual void finish(SendResult result) = 0;

 protected:
  ~SendOp() = default;
};

class SendHalf : public std::enable_shared_from_this<SendHalf> {
 public:
  virtual ~SendHalf() = default;
  // Returns once the message is flushed or the client failed.
  virtual asio::awaitable<SendResult> send(WebSocketMessage m) = 0;
  // A close frame without status code; errors are logged and dropped.
  virtual asio::awaitable<void> close() = 0;
  // Serves `op`, holding it until its finish: its send, or for a Close
  // message its close (which always succeeds). Ops come one at a time, the
  // next once the last has finished, often from inside that finish. By
  // default through send() and close(), in a task on `executor`; a half
  // may start the op's work at once instead.
  virtual void serve(std::shared_ptr<SendOp> op, const asio::any_io_executor& executor);
};

// Serves one op of its own through `half` and awaits its outcome.
asio::awaitable<SendResult> serve_alone(SendHalf& half, WebSocketMessage message,
                                        asio::any_io_executor executor);

struct ConnectRequest {
  std::string url;  // "ws://" or "wss://"
  std::vector<std::pair<std::string, std::string>> headers;  // extra upgrade fields
  // Resolve, TCP, TLS and the upgrade together.
  std::chrono::milliseconds connect_timeout{30'000};
  // Our close frame's wait for the peer's answer.
  std::chrono::milliseconds close_timeout{5'000};
};

}  // namespace base_websocket
