// The transport's error for an error code of asio, OpenSSL or Beast.
#pragma once

#include <boost/system/error_code.hpp>

#include "base_websocket/error.h"

namespace base_websocket {

WebSocketError map_error(const boost::system::error_code& ec);

}  // namespace base_websocket
