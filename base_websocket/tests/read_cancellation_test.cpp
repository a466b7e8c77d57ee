// Cancellation of a websocket read over the client's byte stream, against
// the local signalling server: as over Beast's own stream, a terminal
// cancellation ends the pending read and leaves the stream to be closed,
// and a partial or total one never reaches the socket, so the read goes on.
// Beast's websocket is compiled here for this unit's handlers alone.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base_websocket/stream_layer.h"
#include "base_websocket/upgrade.h"
#include "tests/support/signal_server.h"

namespace base_websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using CancelledTcpLayer = StreamLayer<runner::IoStrand, beast::basic_stream<tcp, runner::IoStrand>>;

class ReadCancellation : public ::testing::Test {
 protected:
  // A websocket over the byte stream, upgraded at the server, its steps run
  // on this thread.
  void SetUp() override {
    auto layer = std::make_unique<CancelledTcpLayer>(strand_);
    std::optional<error_code> connected;
    layer->stream().async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_.port()),
        [&](error_code ec) { connected = ec; });
    ASSERT_TRUE(run_until([&] { return connected.has_value(); }));
    ASSERT_FALSE(*connected) << connected->message();
    ws_.emplace(strand_, std::move(layer));
    std::optional<error_code> upgraded;
    ws_->async_handshake("127.0.0.1", "/signal", [&](error_code ec) { upgraded = ec; });
    ASSERT_TRUE(run_until([&] { return upgraded.has_value(); }));
    ASSERT_FALSE(*upgraded) << upgraded->message();
    ASSERT_TRUE(server_.wait_connections(1));
  }

  // Runs the steps that come until `done`, at most `bound`.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      io_.run_one_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // Starts a read whose cancellation slot is `signal_`'s.
  void start_read() {
    ws_->async_read(
        buffer_, asio::bind_cancellation_slot(signal_.slot(),
                                              [this](error_code ec, std::size_t) { read_ = ec; }));
  }

  pelora::tests::SignalServer server_{std::nullopt};
  asio::io_context io_;
  // Between steps nothing may be pending: the context must not stop then.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  runner::IoStrand strand_{io_.get_executor()};
  std::optional<ws::stream<ClientStream>> ws_;
  beast::flat_buffer buffer_;
  asio::cancellation_signal signal_;
  std::optional<error_code> read_;
};

TEST_F(ReadCancellation, PartialOrTotalNeverReachesTheSocket) {
  start_read();
  for (const auto type : {asio::cancellation_type::partial, asio::cancellation_type::total}) {
    signal_.emit(type);
    io_.poll();
    EXPECT_FALSE(read_) << "the read ended: " << read_->message();
  }
  server_.send("after");
  ASSERT_TRUE(run_until([&] { return read_.has_value(); }));
  EXPECT_FALSE(*read_) << read_->message();
  EXPECT_EQ(beast::buffers_to_string(buffer_.data()), "after");
}

TEST_F(ReadCancellation, TerminalEndsTheReadAndTheStreamStillCloses) {
  start_read();
  signal_.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(run_until([&] { return read_.has_value(); }));
  EXPECT_EQ(*read_, asio::error::operation_aborted) << read_->message();
  // The websocket has failed, as Beast's own does: its close ends at once,
  // and closing the socket through the byte stream ends the connection.
  std::optional<error_code> closed;
  ws_->async_close(ws::close_code::normal, [&](error_code ec) { closed = ec; });
  ASSERT_TRUE(run_until([&] { return closed.has_value(); }));
  EXPECT_FALSE(server_.peer_closed(0));
  beast::close_socket(beast::get_lowest_layer(*ws_));
  EXPECT_TRUE(server_.wait_peer_closed(0));
}

}  // namespace
}  // namespace base_websocket
