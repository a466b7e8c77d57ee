// A concrete stream (Beast's TCP stream, or TLS over it) as the layer under
// a ByteStream: the one place where each layer's operations are compiled,
// for the ByteStream's one handler type.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <utility>

#include "base_websocket/byte_stream.h"

namespace base_websocket {

template <class Executor, class Stream>
class StreamLayer final : public ByteStream<Executor>::Layer {
 public:
  using IoHandler = typename ByteStream<Executor>::IoHandler;
  using DoneHandler = typename ByteStream<Executor>::DoneHandler;

  template <class... Args>
  explicit StreamLayer(Args&&... args) : stream_(std::forward<Args>(args)...) {}

  Stream& stream() { return stream_; }

  void read_some(std::span<const boost::asio::mutable_buffer> buffers, IoHandler handler) override {
    stream_.async_read_some(buffers, std::move(handler));
  }
  void write_some(std::span<const boost::asio::const_buffer> buffers, IoHandler handler) override {
    stream_.async_write_some(buffers, std::move(handler));
  }
  // A peer may go on sending after our TLS close_notify (what it wrote
  // before it read ours); TLS's shutdown then fails on that data, and the
  // websocket would give that failure in place of the reason it closed for.
  // The close is ours either way, and the socket goes next.
  void teardown(boost::beast::role_type role, DoneHandler handler) override {
    using boost::beast::websocket::async_teardown;
    auto executor = handler.get_executor();
    auto slot = handler.get_cancellation_slot();
    async_teardown(role, stream_,
                   boost::asio::bind_cancellation_slot(
                       slot, boost::asio::bind_executor(
                                 executor, [handler = std::move(handler)](
                                               boost::system::error_code ec) mutable {
                                   if (data_after_close_notify(ec)) ec = {};
                                   std::move(handler)(ec);
                                 })));
  }
  void close() override { boost::beast::close_socket(boost::beast::get_lowest_layer(stream_)); }
  void expires_never() override { boost::beast::get_lowest_layer(stream_).expires_never(); }

 private:
  static bool data_after_close_notify(const boost::system::error_code& ec) {
    return ec.category() == boost::asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(ec.value())) ==
               SSL_R_APPLICATION_DATA_AFTER_CLOSE_NOTIFY;
  }

  Stream stream_;
};

}  // namespace base_websocket
