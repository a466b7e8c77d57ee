// One message of the signalling transport, in either direction.
#pragma once

#include <string>
#include <utility>

namespace base_websocket {

struct WebSocketMessage {
  enum class Kind { Text, Binary, Close };
  Kind kind = Kind::Close;
  std::string payload;  // text or raw bytes; empty for Close

  static WebSocketMessage text(std::string t) { return {Kind::Text, std::move(t)}; }
  static WebSocketMessage binary(std::string b) { return {Kind::Binary, std::move(b)}; }
  static WebSocketMessage close() { return {Kind::Close, {}}; }

  // What the log lines show: the text; binary data as text when it is valid
  // UTF-8, else "<binary data: N bytes>"; "Closed".
  std::string display() const;
};

bool is_utf8(const std::string& bytes);

}  // namespace base_websocket
