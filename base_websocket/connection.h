// An opened websocket connection, as two halves owned and used
// independently: a read may run on the receiving half while the sending
// half sends or closes. The websocket client behind them is hidden here.
#pragma once

#include <chrono>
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

class SendHalf {
 public:
  virtual ~SendHalf() = default;
  // Returns once the message is flushed or the client failed.
  virtual asio::awaitable<pelora::expected<void, WebSocketError>> send(WebSocketMessage m) = 0;
  // A close frame without status code; errors are logged and dropped.
  virtual asio::awaitable<void> close() = 0;
};

struct ConnectRequest {
  std::string url;  // "ws://" or "wss://"
  std::vector<std::pair<std::string, std::string>> headers;  // extra upgrade fields
  // Resolve, TCP, TLS and the upgrade together.
  std::chrono::milliseconds connect_timeout{30'000};
  // Our close frame's wait for the peer's answer.
  std::chrono::milliseconds close_timeout{5'000};
};

}  // namespace base_websocket
