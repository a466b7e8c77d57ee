// OrvoError: the one error of the signalling client. Every request, notify,
// connect and recovery gives its result or one of these ten kinds, each with
// a fixed display text and a debug form for the logs.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base_websocket/error.h"
#include "orvo/data/resp.h"
#include "orvo/data/server_error.h"

namespace orvo {

// The cause of a connect that failed before the transport was asked: the
// text was no URL with a host.
struct InvalidOrvoUrl {
  friend bool operator==(const InvalidOrvoUrl&, const InvalidOrvoUrl&) = default;
};
using ConnectSource = std::variant<base_websocket::WebSocketError, InvalidOrvoUrl>;

namespace error {
struct ConnectFailed {
  std::string url;  // the endpoint being opened
  ConnectSource source;
};
struct NetworkError {};
struct RequestTimeout {};
struct CancelledOperation {};
struct AlreadyClosed {};
struct ServerError {
  data::OrvoServerError error;
};
struct UnknownProtocol {};
struct DuplicateSessionId {
  std::string sid;
};
struct NoActivePublisher {};
struct NoActiveSubscriber {};
}  // namespace error

class OrvoError {
 public:
  // In this order: the flat interface maps each kind by its position.
  enum class Kind : std::uint8_t {
    ConnectFailed,
    NetworkError,
    RequestTimeout,
    CancelledOperation,
    AlreadyClosed,
    ServerError,
    UnknownProtocol,
    DuplicateSessionId,
    NoActivePublisher,
    NoActiveSubscriber,
  };
  using Value = std::variant<error::ConnectFailed, error::NetworkError, error::RequestTimeout,
                             error::CancelledOperation, error::AlreadyClosed, error::ServerError,
                             error::UnknownProtocol, error::DuplicateSessionId,
                             error::NoActivePublisher, error::NoActiveSubscriber>;

  // Each kind converts to the error that holds it.
  template <class T>
    requires std::is_constructible_v<Value, T&&>
  OrvoError(T&& kind) : value_(std::forward<T>(kind)) {}  // NOLINT(google-explicit-constructor)

  static OrvoError connect_failed(std::string url, ConnectSource source) {
    return error::ConnectFailed{std::move(url), std::move(source)};
  }
  static OrvoError network_error() { return error::NetworkError{}; }
  static OrvoError request_timeout() { return error::RequestTimeout{}; }
  static OrvoError cancelled_operation() { return error::CancelledOperation{}; }
  static OrvoError already_closed() { return error::AlreadyClosed{}; }
  static OrvoError unknown_protocol() { return error::UnknownProtocol{}; }
  static OrvoError duplicate_session_id(std::string sid) {
    return error::DuplicateSessionId{std::move(sid)};
  }

  // ServerError from the code and reason of an ERROR reply or ERROR event.
  static OrvoError from_error_reply(std::uint32_t code, std::string reason);
  static OrvoError from_error_reply(data::Error reply) {
    return from_error_reply(reply.code, std::move(reply.reason));
  }
  // What a reply of the wrong kind means: ServerError for ERROR, else
  // UnknownProtocol.
  static OrvoError unexpected_reply(data::OrvoRespContent reply);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  // The server's error, for ServerError only.
  const data::OrvoServerError* server_error() const;
  // A lost connection, as opposed to any other failure.
  bool is_connection_failure() const {
    return kind() == Kind::ConnectFailed || kind() == Kind::NetworkError;
  }

  std::string display() const;
  std::string debug() const;

 private:
  Value value_;
};

}  // namespace orvo
