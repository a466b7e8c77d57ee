/*
 * Builds the two texts of a WebSocketError and logs a refused upgrade. display gives the message
 * shown to users, and debug gives the kind's name with its payload quoted. Kind names come from
 * kNames or a switch, and the HTTP forms share status_text and headers_debug.
 */
#include "base_websocket/error.h"

#include <fmt/format.h>

#include "base_websocket/message.h"
#include "mlog/log.h"

namespace base_websocket {
namespace {

// Indexed by Kind's value, so its twelve names must stay in the enum's order.
constexpr const char* kNames[] = {"AlreadyClosed", "Io",      "Tls",           "Capacity",
                                  "Protocol",      "WriteBufferFull", "Utf8", "AttackAttempt",
                                  "Url",           "Http",    "HttpFormat",    "Unknown"};

// Wraps text in double quotes, escapes quotes and backslashes, and writes newlines as \n, so a"b
// becomes "a\"b"; other control bytes pass unchanged.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// 404 gives "404 Not Found"; 418, which has no phrase here, gives "418 <unknown status code>".
std::string status_text(unsigned status) {
  auto phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

// Two headers come out as {"Host": "x", "Upgrade": "websocket"}, with each name and value quoted;
// no headers give {}.
std::string headers_debug(const WebSocketError::HttpResponse& r) {
  std::string out = "{";
  for (size_t i = 0; i < r.headers.size(); ++i) {
    if (i) out += ", ";
    out += quoted(r.headers[i].first) + ": " + quoted(r.headers[i].second);
  }
  return out + "}";
}

}  // namespace

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

// Logs only when the body is present and valid UTF-8; the error itself carries no text, since
// display and debug read the status and response instead.
WebSocketError WebSocketError::from_http(HttpResponse response) {
  if (response.body && is_utf8(*response.body)) {
    MLOG_ERROR("base_websocket::error", "WebSocket HTTP error: status={}, headers={}, body={}",
               status_text(response.status), headers_debug(response), *response.body);
  }
  WebSocketError e{Kind::Http, {}};
  e.http = std::move(response);
  return e;
}

std::string WebSocketError::display() const {
  switch (kind) {
    case Kind::AlreadyClosed: return "WebSocket connection already closed";
    case Kind::Io: return "IO error: " + text;
    case Kind::Tls: return "TLS error: " + text;
    case Kind::Capacity: return "Space limit exceeded: " + text;
    case Kind::Protocol: return "WebSocket protocol error: " + text;
    case Kind::WriteBufferFull: return "Write buffer is full";
    case Kind::Utf8: return "UTF-8 encoding error";
    case Kind::AttackAttempt: return "Attack attempt detected";
    case Kind::Url: return "URL error: " + text;
    case Kind::Http: return "HTTP error: " + status_text(http.status);
    case Kind::HttpFormat: return "HTTP format error: " + text;
    case Kind::Unknown: return "Unknown error: " + text;
  }
  // Reached only for a kind value outside the enum.
  return {};
}

std::string WebSocketError::debug() const {
  std::string name = kNames[static_cast<int>(kind)];
  switch (kind) {
    case Kind::AlreadyClosed:
    case Kind::Utf8:
    case Kind::AttackAttempt:
      return name;
    // WriteBufferFull shows the message that did not fit, through that message's own display,
    // quoted.
    case Kind::WriteBufferFull:
      return name + "(" + quoted(message.display()) + ")";
    // The doubled braces are fmt's escape for literal ones; an absent body prints as None.
    case Kind::Http:
      return fmt::format("{}(Response {{ status: {}, headers: {}, body: {} }})", name, http.status,
                         headers_debug(http), http.body ? quoted(*http.body) : "None");
    // Every other kind prints its carried text, as in Io("timed out").
    default:
      return name + "(" + quoted(text) + ")";
  }
}

}  // namespace base_websocket
