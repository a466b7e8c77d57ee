/*
 * Maps an asio, OpenSSL or Beast error code to the transport's error kind, testing single codes
 * before whole categories.
 */
#include "base_websocket/beast_error.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace base_websocket {

WebSocketError map_error(const boost::system::error_code& ec) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  namespace ws = boost::beast::websocket;
  using Kind = WebSocketError::Kind;
  if (ec == ws::error::closed) return WebSocketError::connection_closed();
  if (ec.category() == asio::error::get_ssl_category() || ec == asio::ssl::error::stream_truncated)
    return WebSocketError::of(Kind::Tls, ec.message());
  // These websocket codes must be tested before the websocket category below, which would
  // otherwise report them as Protocol.
  if (ec == ws::error::buffer_overflow || ec == ws::error::message_too_big)
    return WebSocketError::of(Kind::Capacity, ec.message());
  // A bad frame payload maps to Utf8 and carries no text.
  if (ec == ws::error::bad_frame_payload) return WebSocketError::of(Kind::Utf8, {});
  // Each library's category comes from one known code of it; any other websocket code is a
  // Protocol error, and an HTTP parse code is an HttpFormat one.
  if (ec.category() == ws::make_error_code(ws::error::closed).category())
    return WebSocketError::of(Kind::Protocol, ec.message());
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category())
    return WebSocketError::of(Kind::HttpFormat, ec.message());
  return WebSocketError::of(Kind::Io, ec.message());
}

}  // namespace base_websocket
