// The signalling server's state and its connections' tasks, shared by the
// server's two units: signal_server.cpp (the scripting interface, the
// listening socket and TLS) and signal_server_ws.cpp (each connection's
// upgrade, reads and writes over Beast's websocket).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base_websocket/byte_stream.h"
#include "tests/support/signal_server.h"

namespace pelora::tests {
namespace signal_server_detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A connection's byte stream, plain or TLS, under its websocket.
using ServerStream = base_websocket::ByteStream<asio::any_io_executor>;

enum class Op { Text, Binary, Ping, Close, Reset };
struct Action {
  Op op;
  std::string data;
};

// One connection's outgoing actions, performed one at a time.
struct Outbox {
  explicit Outbox(asio::any_io_executor ex) : signal(ex, asio::steady_timer::time_point::max()) {}
  std::deque<Action> queue;
  asio::steady_timer signal;
  bool done = false;
  void push(Action a) {
    queue.push_back(std::move(a));
    signal.cancel();
  }
};

}  // namespace signal_server_detail

struct SignalServer::Impl {
  using Action = signal_server_detail::Action;
  using Outbox = signal_server_detail::Outbox;
  using ServerStream = signal_server_detail::ServerStream;
  using tcp = signal_server_detail::tcp;

  struct Conn {
    std::vector<std::size_t> frames;  // indexes into the server's frames
    bool peer_closed = false;
    std::shared_ptr<Outbox> outbox;
  };
  struct Refusal {
    int status = 0;
    std::string body;
    std::size_t left = 0;
  };

  std::optional<boost::asio::ssl::context> tls;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  SignalRoom room;
  bool stall = false;
  bool deaf = false;
  std::optional<Refusal> refusal;
  std::uint64_t ping_generation = 0;
  std::vector<RecordedRequest> upgrades;
  std::vector<std::string> frames;
  std::vector<Conn> conns;
  std::size_t pongs = 0;
  // Scripted before the first connection was registered: the client may
  // see the upgrade's answer before this side has filed the connection.
  std::vector<Action> early;
  boost::asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> hold(tcp::socket socket);
  boost::asio::awaitable<void> serve_tls(tcp::socket socket);
  boost::asio::awaitable<void> serve_plain(tcp::socket socket);
  // The upgrade and the connection's life, over either kind of stream;
  // `socket` is the TCP socket under it, for a reset.
  boost::asio::awaitable<void> serve(std::unique_ptr<ServerStream::Layer> layer,
                                     tcp::socket* socket);
  boost::asio::awaitable<void> ping_loop(std::uint64_t generation, std::chrono::milliseconds every);

  // On the server's thread: to one connection's outbox, if it is there.
  void deliver(std::size_t connection, Action a);
  void act(Action a);
  bool wait(std::chrono::milliseconds timeout, const std::function<bool()>& done) const;
};

}  // namespace pelora::tests
