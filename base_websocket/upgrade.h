// The websocket layer of a client connection: the upgrade over an opened
// (connected, and for "wss" TLS-handshaken) byte stream, then the two halves.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base_websocket/byte_stream.h"
#include "base_websocket/lib.h"
#include "runner/strand.h"

namespace base_websocket {

using ClientStream = ByteStream<runner::IoStrand>;

struct UpgradeRequest {
  std::string host_header;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // extra upgrade fields
  std::chrono::milliseconds close_timeout;
};

// The stream's opening deadline still runs: it bounds the upgrade too, and
// is lifted once the upgrade is over.
asio::awaitable<pelora::expected<Handles, WebSocketError>> upgrade(
    runner::IoStrand strand, std::unique_ptr<ClientStream::Layer> layer, UpgradeRequest request,
    asio::any_io_executor caller);

}  // namespace base_websocket
