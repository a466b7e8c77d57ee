// Opening a signalling websocket: "ws" or "wss" URL, extra upgrade header
// fields, TLS with peer and host-name verification against the system's
// roots (or only SSL_CERT_FILE / SSL_CERT_DIR when one is set).
#pragma once

#include <utility>

#include "base_websocket/connection.h"
#include "base_websocket/receiver.h"
#include "base_websocket/sender.h"

namespace base_websocket {

using Handles = std::pair<WebSocketSender, WebSocketReceiver>;

// Runs on the caller's executor, which runs on an io_context (its own
// executor, with or without work tracking, or a strand of it); the
// connection's operations run on a strand of that io_context. Any other
// executor gets an Io error.
asio::awaitable<pelora::expected<Handles, WebSocketError>> connect(ConnectRequest request);

}  // namespace base_websocket
