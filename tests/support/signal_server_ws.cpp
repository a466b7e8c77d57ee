// Each connection of the signalling server over Beast's websocket: the
// upgrade (or a scripted refusal), the frames it reads into the room, and
// its outbox's writes. The one unit of the server that compiles Beast's
// HTTP and websocket operations, once for plain and TLS connections.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/support/signal_server_impl.h"

// g++ 12 mistakes asio's coroutine frame allocation for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelora::tests {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using signal_server_detail::Op;
using signal_server_detail::Outbox;
using signal_server_detail::ServerStream;
using signal_server_detail::tcp;
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

// The only task that writes to this connection's stream. With an empty queue it sleeps on the
// timer set to the far future; Outbox::push cancels it to wake the loop. It ends once serve sets
// done and cancels the timer.
asio::awaitable<void> write_loop(ws::stream<ServerStream>& stream, tcp::socket* socket,
                                 std::shared_ptr<Outbox> outbox) {
  while (!outbox->done) {
    if (outbox->queue.empty()) {
      co_await outbox->signal.async_wait(kUse);
      // Actions pushed while this loop was busy writing leave the queue non-empty, so the check at
      // the top catches them without needing another wake.
      outbox->signal.expires_at(asio::steady_timer::time_point::max());
      continue;
    }
    auto a = std::move(outbox->queue.front());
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
        boost::system::error_code ec;
        // Zero linger makes the close send a TCP reset instead of an orderly shutdown, so the
        // client sees the connection drop with no close frame; the pending read in serve then
        // fails and runs its cleanup.
        socket->set_option(asio::socket_base::linger(true, 0), ec);
        socket->close(ec);
        break;
      }
    }
  }
}

}  // namespace

// The HTTP request is read by hand before the websocket accept so that every upgrade is recorded
// and a scripted refusal can be answered with plain HTTP.
asio::awaitable<void> SignalServer::Impl::serve(std::unique_ptr<ServerStream::Layer> layer,
                                                tcp::socket* socket) {
  ws::stream<ServerStream> stream(io.get_executor(), std::move(layer));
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
      // Example: refuse_upgrade(503, "", 2): the first request leaves left at 1, the second brings
      // it to 0 and clears the refusal, the third is accepted.
      if (refusal->left != kAlways && --refusal->left == 0) refusal.reset();
    }
  }
  changed.notify_all();
  if (refuse) {
    // 11 means HTTP/1.1; after the response is written the task returns and the stream is
    // destroyed, which ends the connection.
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
    // Actions scripted before this connection existed are queued first, ahead of anything later,
    // before the write loop has started.
    for (auto& a : early) outbox->push(std::move(a));
    early.clear();
  }
  changed.notify_all();
  bool deaf_now;
  {
    std::lock_guard lock(mutex);
    deaf_now = deaf;
  }
  // The timer never expires, so the task returns only when the io_context stops, keeping the
  // stream unread.
  if (deaf_now) {
    // Holds the connection open, unread, until the server goes.
    asio::steady_timer forever(io, asio::steady_timer::time_point::max());
    co_await forever.async_wait(kUse);
    co_return;
  }
  // Runs during async_read when a control frame arrives, with the mutex taken here.
  stream.control_callback([this, index](ws::frame_type kind, beast::string_view) {
    std::lock_guard lock(mutex);
    if (kind == ws::frame_type::pong) ++pongs;
    if (kind == ws::frame_type::close) conns[index].peer_closed = true;
    changed.notify_all();
  });
  // The write loop holds the stream by reference; the stream lives in this frame, hence the wait
  // at the end before returning.
  asio::co_spawn(io, write_loop(stream, socket, outbox), asio::detached);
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
    // The room's answers are delivered after the lock is released, since deliver takes the mutex;
    // a drop becomes a Reset on the target connection.
    for (auto& o : out) {
      deliver(o.connection, {o.drop ? Op::Reset : Op::Text, std::move(o.text)});
    }
  }
  {
    std::lock_guard lock(mutex);
    conns[index].peer_closed = true;
    room.connection_closed(index);
  }
  changed.notify_all();
  // Setting done and cancelling the timer wakes a sleeping write loop so it sees done and returns.
  outbox->done = true;
  outbox->signal.cancel();
  // The write loop still refers to the stream: wait for it to let go
  // (the other holders are this frame and the connection's record).
  while (outbox.use_count() > 2) {
    asio::steady_timer t(io, std::chrono::milliseconds(1));
    co_await t.async_wait(kUse);
  }
}

}  // namespace pelora::tests
