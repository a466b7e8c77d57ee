// A concrete stream (Beast's TCP stream, or TLS over it) as the layer under
// a ByteStream: the one place where each layer's operations are compiled,
// for the ByteStream's one handler type.
#pragma once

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
  void teardown(boost::beast::role_type role, DoneHandler handler) override {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream_, std::move(handler));
  }
  void close() override { boost::beast::close_socket(boost::beast::get_lowest_layer(stream_)); }
  void expires_never() override { boost::beast::get_lowest_layer(stream_).expires_never(); }

 private:
  Stream stream_;
};

}  // namespace base_websocket
