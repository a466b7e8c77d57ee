// The transport's error kinds, with their display texts and debug forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base_websocket/message.h"

namespace base_websocket {

struct WebSocketError {
  enum class Kind {
    AlreadyClosed,
    Io,
    Tls,
    Capacity,
    Protocol,
    WriteBufferFull,
    Utf8,
    AttackAttempt,
    Url,
    Http,
    HttpFormat,
    Unknown,
  };
  // The refused upgrade's response.
  struct HttpResponse {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
  };

  Kind kind = Kind::Unknown;
  std::string text;  // the carried error's own text (Io, Tls, Capacity, ...)
  HttpResponse http{};
  WebSocketMessage message{};  // WriteBufferFull: the message that did not fit

  static WebSocketError already_closed() { return {Kind::AlreadyClosed, {}}; }
  static WebSocketError of(Kind kind, std::string text) { return {kind, std::move(text)}; }
  // The client's normally closed connection.
  static WebSocketError connection_closed() { return {Kind::Unknown, "WebSocket connection closed"}; }
  // A refused upgrade; logs status, headers and body when the body is UTF-8.
  static WebSocketError from_http(HttpResponse response);

  std::string display() const;
  std::string debug() const;
};

// "Not Found" for 404; empty for a code without a standard phrase.
std::string_view reason_phrase(unsigned status);

}  // namespace base_websocket
