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

std::optional<std::string> answer_for(std::string_view frame) {
  auto event = json_member(frame, "event");
  auto txid = json_member(frame, "txid");
  if (!event || !txid) return std::nullopt;
  const std::string tail = ",\"txid\":\"" + *txid + "\"}";
  if (*event == "JOIN") {
    return "{\"event\":\"JOINED\",\"userId\":\"u1\",\"role\":\"host\",\"clientStatus\":\"JOINED\","
           "\"publishers\":[],\"clients\":[],\"talkingPublishers\":[],"
           "\"rule\":{\"videoCodecs\":[],\"audioCodecs\":[]}" + tail;
  }
  if (*event == "RECOVER") {
    return "{\"event\":\"RECOVERED\",\"userId\":\"u1\",\"label\":\"\",\"role\":\"host\","
           "\"clientStatus\":\"JOINED\",\"publishers\":[],\"clients\":[],"
           "\"talkingPublishers\":[],\"recoveredSessions\":[]" + tail;
  }
  if (*event == "SEND_CUSTOM_EVENT") return "{\"event\":\"CUSTOM_EVENT_ACK\",\"userId\":\"u1\"" + tail;
  if (*event == "UNSUBSCRIBE") {
    return "{\"event\":\"UNSUBSCRIBED\",\"roomToken\":\"r\",\"userId\":\"u1\",\"sessionId\":\"" +
           json_member(frame, "sessionId").value_or("") + "\"" + tail;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> json_member(std::string_view text, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\":\"";
  auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  auto end = text.find('"', at);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(at, end - at));
}

struct SignalServer::Impl {
  struct Conn {
    std::vector<std::string> frames;
    bool peer_closed = false;
    std::shared_ptr<Outbox> outbox;
  };

  std::optional<asio::ssl::context> tls;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool answering = true;
  bool stall = false;
  bool deaf = false;
  std::optional<std::pair<int, std::string>> refusal;
  std::vector<RecordedRequest> upgrades;
  std::vector<std::string> frames;
  std::vector<Conn> conns;
  std::size_t pongs = 0;
  std::vector<tcp::socket*> stalled;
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
    std::optional<std::pair<int, std::string>> refuse;
    {
      std::lock_guard lock(mutex);
      upgrades.push_back(record);
      refuse = refusal;
    }
    changed.notify_all();
    if (refuse) {
      http::response<http::string_body> res{static_cast<http::status>(refuse->first), 11};
      if (!refuse->second.empty()) res.set(http::field::content_type, "text/html");
      res.body() = refuse->second;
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
      index = conns.size();
      conns.push_back(Conn{{}, false, outbox});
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
      bool answer;
      {
        std::lock_guard lock(mutex);
        frames.push_back(text);
        conns[index].frames.push_back(text);
        answer = answering;
      }
      changed.notify_all();
      if (answer) {
        if (auto reply = answer_for(text)) outbox->push({Op::Text, std::move(*reply)});
      }
    }
    {
      std::lock_guard lock(mutex);
      conns[index].peer_closed = true;
    }
    changed.notify_all();
    outbox->done = true;
    outbox->signal.cancel();
    // The write loop still refers to the stream: wait for it to let go.
    while (outbox.use_count() > 1) {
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

  void act(Action a) {
    asio::post(io, [this, a = std::move(a)]() mutable {
      std::shared_ptr<Outbox> box;
      {
        std::lock_guard lock(mutex);
        if (conns.empty()) return;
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

void SignalServer::set_deaf_after_upgrade(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->deaf = on;
}

void SignalServer::set_answering(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->answering = on;
}
void SignalServer::set_stall_handshake(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->stall = on;
}
void SignalServer::refuse_upgrade(int status, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->refusal.emplace(status, std::move(body));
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
  return connection < impl_->conns.size() ? impl_->conns[connection].frames
                                          : std::vector<std::string>{};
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
