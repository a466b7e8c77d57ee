/*
 * Gives OrvoError its text forms and builds the server-error kinds. display() gives the fixed
 * human text of each kind and debug() gives the structured log form, built with debug::Record for
 * the kinds that carry data. Both dispatch on kind(), which is the variant's index.
 * unexpected_reply and from_error_reply turn an ERROR reply into ServerError through
 * data::OrvoServerError::from_code.
 */
#include "orvo/session/error.h"

#include "orvo/debug/debug_text.h"

namespace orvo {
namespace {

// A WebSocketError shows its own text; the only other alternative, InvalidOrvoUrl, has a fixed
// text.
std::string source_display(const ConnectSource& source) {
  if (auto* ws = std::get_if<base_websocket::WebSocketError>(&source)) return ws->display();
  return "Invalid orvo url";
}

std::string source_debug(const ConnectSource& source) {
  if (auto* ws = std::get_if<base_websocket::WebSocketError>(&source)) return ws->debug();
  return "InvalidOrvoUrl";
}

// Indexed by the variant's index, so the order must match the Value alternatives and Kind; for
// example, index 2 names RequestTimeout.
constexpr const char* kNames[] = {
    "ConnectFailed",  "NetworkError",    "RequestTimeout",     "CancelledOperation",
    "AlreadyClosed",  "ServerError",     "UnknownProtocol",    "DuplicateSessionId",
    "NoActivePublisher", "NoActiveSubscriber",
};

}  // namespace

OrvoError OrvoError::from_error_reply(std::uint32_t code, std::string reason) {
  return error::ServerError{data::OrvoServerError::from_code(code, std::move(reason))};
}

OrvoError OrvoError::unexpected_reply(data::OrvoRespContent reply) {
  // Only an ERROR reply keeps its code and reason; a reply of any other kind is reduced to
  // UnknownProtocol and its content is dropped.
  if (auto* e = std::get_if<data::Error>(&reply)) return from_error_reply(std::move(*e));
  return unknown_protocol();
}

const data::OrvoServerError* OrvoError::server_error() const {
  auto* s = std::get_if<error::ServerError>(&value_);
  return s ? &s->error : nullptr;
}

std::string OrvoError::display() const {
  switch (kind()) {
    case Kind::ConnectFailed: {
      auto& c = std::get<error::ConnectFailed>(value_);
      return "Connect to server(" + c.url + ") failed " + source_display(c.source);
    }
    case Kind::NetworkError: return "Network error";
    case Kind::RequestTimeout: return "Request timeout";
    case Kind::CancelledOperation: return "Cancelled operation";
    case Kind::AlreadyClosed: return "Orvo client has already been closed";
    case Kind::ServerError: return std::get<error::ServerError>(value_).error.display_text();
    case Kind::UnknownProtocol: return "Unknown protocol";
    case Kind::DuplicateSessionId:
      return "Duplicate session id " + std::get<error::DuplicateSessionId>(value_).sid;
    case Kind::NoActivePublisher: return "No active publisher";
    case Kind::NoActiveSubscriber: return "No active subscriber";
  }
  // Every listed Kind returns inside the switch; this is reached only when kind() yields a value
  // outside them.
  return {};
}

std::string OrvoError::debug() const {
  std::string out;
  switch (kind()) {
    case Kind::ConnectFailed: {
      auto& c = std::get<error::ConnectFailed>(value_);
      debug::Record(out, "ConnectFailed").field("url", c.url).raw_field("source", source_debug(c.source));
      break;
    }
    case Kind::ServerError:
      debug::fmt_wrapped(out, "ServerError", std::get<error::ServerError>(value_).error);
      break;
    case Kind::DuplicateSessionId:
      debug::Record(out, "DuplicateSessionId").field("sid", std::get<error::DuplicateSessionId>(value_).sid);
      break;
    default:
      // Used only by the kinds without data; the three that carry data are formatted above with
      // their fields.
      out = kNames[value_.index()];
  }
  return out;
}

}  // namespace orvo
