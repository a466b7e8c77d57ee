// The signalling server's scripting interface, its listening socket and
// TLS; each connection's websocket is signal_server_ws.cpp's.
#include "tests/support/signal_server.h"

// g++ 12 mistakes asio's coroutine frame allocation for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base_websocket/stream_layer.h"
#include "tests/support/signal_server_impl.h"

namespace pelora::tests {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using signal_server_detail::Op;
using signal_server_detail::tcp;
// Every awaited operation hands back a tuple with its error code first instead of throwing, so
// each coroutine here checks `ec` and ends quietly when a socket fails or the io_context stops.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

using PlainLayer = base_websocket::StreamLayer<asio::any_io_executor, beast::tcp_stream>;
using TlsLayer =
    base_websocket::StreamLayer<asio::any_io_executor, beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

// Accepts until the acceptor reports an error, spawning one detached task per socket; the stall
// flag is read under the mutex at each accept, so set_stall_handshake only changes how connections
// accepted after it are treated.
asio::awaitable<void> SignalServer::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kUse);
    if (ec) co_return;
    bool stall_now;
    {
      std::lock_guard lock(mutex);
      stall_now = stall;
    }
    // A stalled socket gets neither TLS nor an HTTP upgrade, so the client's TCP connect succeeds
    // and then nothing more happens; otherwise the kind of stream depends only on whether the
    // constructor was given an identity.
    if (stall_now) {
      asio::co_spawn(io, hold(std::move(socket)), asio::detached);
    } else if (tls) {
      asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
    } else {
      asio::co_spawn(io, serve_plain(std::move(socket)), asio::detached);
    }
  }
}

// Keeps the socket open and silent until the server goes.
asio::awaitable<void> SignalServer::Impl::hold(tcp::socket socket) {
  // One byte at a time is enough: the bytes are never used, the reads only keep the socket open
  // and notice when the peer closes it or the read fails.
  char byte;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), kUse);
    if (ec) co_return;
  }
}

asio::awaitable<void> SignalServer::Impl::serve_tls(tcp::socket socket) {
  // The TLS layer uses the context built in the constructor; a failed handshake, for example the
  // client refusing the certificate, ends the task before serve, so no upgrade request is recorded
  // for it.
  auto layer = std::make_unique<TlsLayer>(std::move(socket), *tls);
  if (auto [ec] = co_await layer->stream().async_handshake(asio::ssl::stream_base::server, kUse);
      ec) {
    co_return;
  }
  // The pointer to the bottom TCP socket is taken before the layer is moved into serve; the layer
  // object itself stays where it is, since only the unique_ptr moves, so the pointer remains valid
  // for a scripted Reset to close the socket beneath TLS and the websocket.
  tcp::socket* raw = &beast::get_lowest_layer(layer->stream()).socket();
  co_await serve(std::move(layer), raw);
}

asio::awaitable<void> SignalServer::Impl::serve_plain(tcp::socket socket) {
  auto layer = std::make_unique<PlainLayer>(std::move(socket));
  tcp::socket* raw = &layer->stream().socket();
  co_await serve(std::move(layer), raw);
}

// The outbox is looked up under the mutex but pushed to after releasing it; the shared_ptr copy
// stays valid even if conns grows and reallocates meanwhile. An index past the registered
// connections drops the action.
void SignalServer::Impl::deliver(std::size_t connection, Action a) {
  std::shared_ptr<Outbox> box;
  {
    std::lock_guard lock(mutex);
    if (connection >= conns.size()) return;
    box = conns[connection].outbox;
  }
  box->push(std::move(a));
}

// Each set_ping_interval call bumps ping_generation, and a loop compares its own generation only
// after each wait, so a replaced loop ends at its next tick without sending. Example: interval 500
// ms, then 0: generation becomes 2, the loop for 1 wakes, sees 2 and returns.
asio::awaitable<void> SignalServer::Impl::ping_loop(std::uint64_t generation,
                                                    std::chrono::milliseconds every) {
  asio::steady_timer timer(io);
  for (;;) {
    timer.expires_after(every);
    co_await timer.async_wait(kUse);
    std::vector<std::size_t> open;
    {
      std::lock_guard lock(mutex);
      if (generation != ping_generation) co_return;
      // The open connections are copied under the lock and delivered after it is released, because
      // deliver locks the same non-recursive mutex.
      open = room.open_connections();
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    for (auto c : open) deliver(c, {Op::Text, server_event::ping(now.count())});
  }
}

// Runs on the io thread via post. Before any connection is registered the action is parked in
// early, which serve flushes into the first connection's outbox in order; afterwards it goes to
// whichever connection is newest when the posted handler runs, not when act was called.
void SignalServer::Impl::act(Action a) {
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

// The predicate is evaluated under the mutex, and every writer of the waited-on state calls
// changed.notify_all after changing it; the result is the predicate's last value, so false means
// the timeout passed.
bool SignalServer::Impl::wait(std::chrono::milliseconds timeout,
                              const std::function<bool()>& done) const {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, done);
}

// Binding port 0 lets the system pick a free port, which is stored before the io thread starts, so
// port() reads it without the lock. The accept loop is spawned first so io.run has work and does
// not return at once.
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

// Stopping before joining ends the io thread, so no handler runs while the connection records are
// destroyed below.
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

// The generation is bumped even for zero, which is how a zero interval stops the running loop
// without starting another.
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

// Posted so the lookup and the outbox push happen on the io thread; an index not registered by the
// time the handler runs drops the text.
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
// Zero clears any refusal; otherwise serve counts `left` down once per upgrade request and removes
// the refusal when it reaches zero, unless it is kAlways.
void SignalServer::refuse_upgrade(int status, std::string body, std::size_t times) {
  std::lock_guard lock(impl_->mutex);
  if (times == 0) {
    impl_->refusal.reset();
  } else {
    impl_->refusal = Impl::Refusal{status, std::move(body), times};
  }
}

// These five all go through act, so they share its rule of targeting the newest connection or
// waiting in early for the first one.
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
// Each connection stores indexes into the shared frames list, so its texts are copied out in
// arrival order.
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
  // The predicate rescans every frame on each wake, counting frames whose event equals kind;
  // seen++ compares before incrementing. Example: n 1 over PUBLISH, JOIN, PUBLISH picks the third
  // frame. found stays empty on timeout.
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
