#include "tests/support/signal_server.h"

// g++ 12 mistakes asio's coroutine frame allocation for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

namespace pelora::tests {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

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

}  // namespace

struct SignalServer::Impl {
  struct Conn {
    std::vector<std::size_t> frames;  // indexes into the server's frames
    bool peer_closed = false;
    std::shared_ptr<Outbox> outbox;
  };

  std::optional<asio::ssl::context> tls;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  SignalRoom room;
  bool stall = false;
  bool deaf = false;
  struct Refusal {
    int status = 0;
    std::string body;
    std::size_t left = 0;
  };
  std::optional<Refusal> refusal;
  std::uint64_t ping_generation = 0;
  std::vector<RecordedRequest> upgrades;
  std::vector<std::string> frames;
  std::vector<Conn> conns;
  std::size_t pongs = 0;
  std::vector<tcp::socket*> stalled;
  // Scripted before the first connection was registered: the client may
  // see the upgrade's answer before this side has filed the connection.
  std::vector<Action> early;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kUse);
      if (ec) co_return;
      bool stall_now;
      {
        std::lock_guard lock(mutex);
        stall_now = stall;
      }
      if (stall_now) {
        asio::co_spawn(io, hold(std::move(socket)), asio::detached);
      } else if (tls) {
        asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(io, serve(ws::stream<beast::tcp_stream>(std::move(socket))), asio::detached);
      }
    }
  }

  // Keeps the socket open and silent until the server goes.
  asio::awaitable<void> hold(tcp::socket socket) {
    char byte;
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), kUse);
      if (ec) co_return;
    }
  }

  asio::awaitable<void> serve_tls(tcp::socket socket) {
    ws::stream<beast::ssl_stream<beast::tcp_stream>> stream(std::move(socket), *tls);
    if (auto [ec] = co_await stream.next_layer().async_handshake(asio::ssl::stream_base::server, kUse);
        ec) {
      co_return;
    }
    co_await serve(std::move(stream));
  }

  template <class Stream>
  asio::awaitable<void> serve(ws::stream<Stream> stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    if (auto [ec, n] = co_await http::async_read(stream.next_layer(), buffer, request, kUse); ec)
      co_return;
    RecordedRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    for (const auto& f : request) record.headers.emplace_back(f.name_string(), f.value());
    std::optional<Refusal> refuse;
    {
      std::lock_guard lock(mutex);
      upgrades.push_back(record);
      if (refusal) {
        refuse = refusal;
        if (refusal->left != kAlways && --refusal->left == 0) refusal.reset();
      }
    }
    changed.notify_all();
    if (refuse) {
      http::response<http::string_body> res{static_cast<http::status>(refuse->status), 11};
      if (!refuse->body.empty()) res.set(http::field::content_type, "text/html");
      res.body() = refuse->body;
      res.prepare_payload();
      co_await http::async_write(stream.next_layer(), res, kUse);
      co_return;
    }
    stream.set_option(ws::stream_base::decorator([](ws::response_type& r) {
      r.set(http::field::sec_websocket_protocol, "orvo-signal");
    }));
    if (auto [ec] = co_await stream.async_accept(request, kUse); ec) co_return;
    auto outbox = std::make_shared<Outbox>(io.get_executor());
    std::size_t index;
    {
      std::lock_guard lock(mutex);
      index = room.add_connection();
      conns.push_back(Conn{{}, false, outbox});
      for (auto& a : early) outbox->push(std::move(a));
      early.clear();
    }
    changed.notify_all();
    bool deaf_now;
    {
      std::lock_guard lock(mutex);
      deaf_now = deaf;
    }
    if (deaf_now) {
      // Holds the connection open, unread, until the server goes.
      asio::steady_timer forever(io, asio::steady_timer::time_point::max());
      co_await forever.async_wait(kUse);
      co_return;
    }
    stream.control_callback([this, index](ws::frame_type kind, beast::string_view) {
      std::lock_guard lock(mutex);
      if (kind == ws::frame_type::pong) ++pongs;
      if (kind == ws::frame_type::close) conns[index].peer_closed = true;
      changed.notify_all();
    });
    asio::co_spawn(io, write_loop(stream, outbox), asio::detached);
    for (;;) {
      buffer.clear();
      auto [ec, n] = co_await stream.async_read(buffer, kUse);
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      std::vector<Outgoing> out;
      {
        std::lock_guard lock(mutex);
        conns[index].frames.push_back(frames.size());
        frames.push_back(std::move(text));
        out = room.on_frame(index, frames.back());
      }
      changed.notify_all();
      for (auto& o : out) deliver(o.connection, {o.drop ? Op::Reset : Op::Text, std::move(o.text)});
    }
    {
      std::lock_guard lock(mutex);
      conns[index].peer_closed = true;
      room.connection_closed(index);
    }
    changed.notify_all();
    outbox->done = true;
    outbox->signal.cancel();
    // The write loop still refers to the stream: wait for it to let go
    // (the other holders are this frame and the connection's record).
    while (outbox.use_count() > 2) {
      asio::steady_timer t(io, std::chrono::milliseconds(1));
      co_await t.async_wait(kUse);
    }
  }

  template <class Stream>
  asio::awaitable<void> write_loop(ws::stream<Stream>& stream, std::shared_ptr<Outbox> outbox) {
    while (!outbox->done) {
      if (outbox->queue.empty()) {
        co_await outbox->signal.async_wait(kUse);
        outbox->signal.expires_at(asio::steady_timer::time_point::max());
        continue;
      }
      Action a = std::move(outbox->queue.front());
      outbox->queue.pop_front();
      switch (a.op) {
        case Op::Text:
        case Op::Binary: {
          stream.text(a.op == Op::Text);
          co_await stream.async_write(asio::buffer(a.data), kUse);
          break;
        }
        case Op::Ping:
          co_await stream.async_ping({}, kUse);
          break;
        case Op::Close:
          co_await stream.async_close(ws::close_code::normal, kUse);
          break;
        case Op::Reset: {
          auto& socket = beast::get_lowest_layer(stream).socket();
          boost::system::error_code ec;
          socket.set_option(asio::socket_base::linger(true, 0), ec);
          socket.close(ec);
          break;
        }
      }
    }
  }

  // On the server's thread: to one connection's outbox, if it is there.
  void deliver(std::size_t connection, Action a) {
    std::shared_ptr<Outbox> box;
    {
      std::lock_guard lock(mutex);
      if (connection >= conns.size()) return;
      box = conns[connection].outbox;
    }
    box->push(std::move(a));
  }

  asio::awaitable<void> ping_loop(std::uint64_t generation, std::chrono::milliseconds every) {
    asio::steady_timer timer(io);
    for (;;) {
      timer.expires_after(every);
      co_await timer.async_wait(kUse);
      std::vector<std::size_t> open;
      {
        std::lock_guard lock(mutex);
        if (generation != ping_generation) co_return;
        open = room.open_connections();
      }
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      for (auto c : open) deliver(c, {Op::Text, server_event::ping(now.count())});
    }
  }

  void act(Action a) {
    asio::post(io, [this, a = std::move(a)]() mutable {
      std::shared_ptr<Outbox> box;
      {
        std::lock_guard lock(mutex);
        if (conns.empty()) {
          early.push_back(std::move(a));
          return;
        }
        box = conns.back().outbox;
      }
      box->push(std::move(a));
    });
  }

  bool wait(std::chrono::milliseconds timeout, const std::function<bool()>& done) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, done);
  }
};

SignalServer::SignalServer(std::optional<PemPair> identity) : impl_(std::make_unique<Impl>()) {
  if (identity) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(identity->certificate));
    impl_->tls->use_private_key(asio::buffer(identity->private_key), asio::ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

SignalServer::~SignalServer() {
  impl_->io.stop();
  impl_->thread.join();
  // The outboxes' timers must go before the io_context's services do.
  impl_->conns.clear();
}

std::uint16_t SignalServer::port() const { return impl_->port; }

std::string SignalServer::url(std::string_view host) const {
  return std::string(impl_->tls ? "wss://" : "ws://") + std::string(host) + ":" +
         std::to_string(impl_->port) + "/signal";
}

void SignalServer::add_publisher(Publication p) {
  std::lock_guard lock(impl_->mutex);
  impl_->room.add_publisher(std::move(p));
}
void SignalServer::add_client(Participant c) {
  std::lock_guard lock(impl_->mutex);
  impl_->room.add_client(std::move(c));
}
void SignalServer::add_talker(Talker t) {
  std::lock_guard lock(impl_->mutex);
  impl_->room.add_talker(std::move(t));
}
void SignalServer::set_rule(CodecRule r) {
  std::lock_guard lock(impl_->mutex);
  impl_->room.set_rule(std::move(r));
}
void SignalServer::set_recovered_sessions(std::vector<std::string> session_ids) {
  std::lock_guard lock(impl_->mutex);
  impl_->room.set_recovered_sessions(std::move(session_ids));
}
void SignalServer::set_reply(std::string kind, Reply reply, std::size_t times) {
  std::lock_guard lock(impl_->mutex);
  impl_->room.set_reply(std::move(kind), std::move(reply), times);
}

void SignalServer::refuse_session(std::string session_id, int code) {
  std::lock_guard lock(impl_->mutex);
  impl_->room.refuse_session(std::move(session_id), static_cast<std::uint32_t>(code));
}

void SignalServer::set_ping_interval(std::chrono::milliseconds every) {
  std::uint64_t generation;
  {
    std::lock_guard lock(impl_->mutex);
    generation = ++impl_->ping_generation;
  }
  if (every.count() > 0) {
    asio::co_spawn(impl_->io, impl_->ping_loop(generation, every), asio::detached);
  }
}

void SignalServer::push(std::size_t connection, std::string text) {
  asio::post(impl_->io, [this, connection, text = std::move(text)]() mutable {
    impl_->deliver(connection, {Op::Text, std::move(text)});
  });
}

void SignalServer::set_deaf_after_upgrade(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->deaf = on;
}

void SignalServer::set_answering(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->room.set_answering(on);
}
void SignalServer::set_stall_handshake(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->stall = on;
}
void SignalServer::refuse_upgrade(int status, std::string body, std::size_t times) {
  std::lock_guard lock(impl_->mutex);
  if (times == 0) {
    impl_->refusal.reset();
  } else {
    impl_->refusal = Impl::Refusal{status, std::move(body), times};
  }
}

void SignalServer::send(std::string text) { impl_->act({Op::Text, std::move(text)}); }
void SignalServer::send_binary(std::string bytes) { impl_->act({Op::Binary, std::move(bytes)}); }
void SignalServer::ping() { impl_->act({Op::Ping, {}}); }
void SignalServer::close() { impl_->act({Op::Close, {}}); }
void SignalServer::reset() { impl_->act({Op::Reset, {}}); }

std::vector<RecordedRequest> SignalServer::upgrades() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->upgrades;
}
std::vector<std::string> SignalServer::frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames;
}
std::vector<std::string> SignalServer::frames_of(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> texts;
  if (connection < impl_->conns.size()) {
    for (auto i : impl_->conns[connection].frames) texts.push_back(impl_->frames[i]);
  }
  return texts;
}
std::size_t SignalServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->conns.size();
}
std::size_t SignalServer::pongs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pongs;
}
bool SignalServer::peer_closed(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  return connection < impl_->conns.size() && impl_->conns[connection].peer_closed;
}
bool SignalServer::wait_frames(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->frames.size() >= n; });
}
std::optional<std::string> SignalServer::wait_request(std::string_view kind, std::size_t n,
                                                     std::chrono::milliseconds timeout) const {
  std::optional<std::string> found;
  impl_->wait(timeout, [&] {
    std::size_t seen = 0;
    for (const auto& f : impl_->frames) {
      if (json_member(f, "event") == kind && seen++ == n) {
        found = f;
        return true;
      }
    }
    return false;
  });
  return found;
}
bool SignalServer::wait_pongs(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->pongs >= n; });
}
bool SignalServer::wait_connections(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->conns.size() >= n; });
}
bool SignalServer::wait_peer_closed(std::size_t connection, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] {
    return connection < impl_->conns.size() && impl_->conns[connection].peer_closed;
  });
}

}  // namespace pelora::tests
