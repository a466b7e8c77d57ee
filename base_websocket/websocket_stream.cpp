// The websocket client: Beast's websocket over a ByteStream, the one
// translation unit that compiles its operations. Every operation of one
// stream runs on that stream's strand.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base_websocket/beast_error.h"
#include "base_websocket/upgrade.h"
#include "mlog/log.h"

// g++ 12 mistakes asio's coroutine frame allocation for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace base_websocket {
namespace {

namespace beast = boost::beast;
namespace ws = beast::websocket;
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr const char* kTarget = "base_websocket::connection";

// Messages above this are refused as a capacity error.
constexpr std::size_t kMessageLimit = 64u << 20;

using Kind = WebSocketError::Kind;

struct Shared {
  Shared(runner::IoStrand strand, std::unique_ptr<ClientStream::Layer> layer)
      : stream(std::move(strand), std::move(layer)) {}
  ws::stream<ClientStream> stream;
  beast::flat_buffer buffer;
  bool closing = false;  // our close frame went out: the read's end is the stream's end
};

// Runs `start(shared, done)` on the stream's strand. `start` begins the
// operation with a completion bound to the strand, so that its steps and
// what it makes of the outcome run there too, and calls `done` with that
// outcome; the awaiting coroutine gets it on its own executor, inline when
// that is where the strand runs. No coroutine is spawned per operation.
template <class Result, class Start>
asio::awaitable<Result> on_strand(std::shared_ptr<Shared> s, Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [](auto handler, std::shared_ptr<Shared> s, Start start) {
        auto strand = s->stream.get_executor();
        asio::dispatch(strand, [s = std::move(s), start = std::move(start),
                                handler = std::move(handler)]() mutable {
          start(s, [handler = std::move(handler)](Result result) mutable {
            auto resume = asio::get_associated_executor(handler);
            asio::dispatch(resume, [handler = std::move(handler),
                                    result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          });
        });
      },
      asio::use_awaitable, std::move(s), std::move(start));
}

class BeastRecv final : public RecvHalf {
 public:
  explicit BeastRecv(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  asio::awaitable<RecvResult> recv() override {
    return on_strand<RecvResult>(s_, [](const std::shared_ptr<Shared>& s, auto done) {
      s->stream.async_read(
          s->buffer, asio::bind_executor(s->stream.get_executor(),
                                         [s, done = std::move(done)](boost::system::error_code ec,
                                                                     std::size_t) mutable {
                                           done(read_result(*s, ec));
                                         }));
    });
  }

 private:
  static RecvResult read_result(Shared& s, const boost::system::error_code& ec) {
    if (!ec) {
      std::string data = beast::buffers_to_string(s.buffer.data());
      s.buffer.consume(s.buffer.size());
      if (s.stream.got_text()) return WebSocketMessage::text(std::move(data));
      return WebSocketMessage::binary(std::move(data));
    }
    if (ec == ws::error::closed || (s.closing && ec == asio::error::operation_aborted)) {
      if (ec == ws::error::closed && !s.closing)
        MLOG_INFO(kTarget, "WebSocket connection closed by peer");
      MLOG_INFO(kTarget, "WebSocket stream ended");
      return WebSocketMessage::close();
    }
    return pelora::unexpected(map_error(ec));
  }
  std::shared_ptr<Shared> s_;
};

class BeastSend final : public SendHalf {
 public:
  explicit BeastSend(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  asio::awaitable<SendResult> send(WebSocketMessage m) override {
    return serve_alone(*this, std::move(m), s_->stream.get_executor());
  }

  asio::awaitable<void> close() override {
    (void)co_await serve_alone(*this, WebSocketMessage::close(), s_->stream.get_executor());
  }

  // The op's write or close starts on the stream's strand, at once when the
  // last op finished there, and finishes there.
  void serve(std::shared_ptr<SendOp> op, const asio::any_io_executor&) override {
    asio::dispatch(s_->stream.get_executor(), [s = s_, op = std::move(op)]() mutable {
      start(std::move(s), std::move(op));
    });
  }

 private:
  static void start(std::shared_ptr<Shared> s, std::shared_ptr<SendOp> op) {
    const auto& m = op->message;
    auto& stream = s->stream;
    if (m.kind == WebSocketMessage::Kind::Close) {
      s->closing = true;
      stream.async_close(ws::close_code::none,
                         asio::bind_executor(stream.get_executor(),
                                             [s, op = std::move(op)](boost::system::error_code ec) {
                                               if (ec) {
                                                 MLOG_ERROR(kTarget,
                                                            "Error closing WebSocket connection: {}",
                                                            client_text(ec, map_error(ec)));
                                               }
                                               op->finish({});
                                             }));
      return;
    }
    if (m.kind == WebSocketMessage::Kind::Text && !is_utf8(m.payload)) {
      MLOG_ERROR(kTarget, "Error sending WebSocket message: UTF-8 encoding error");
      op->finish(pelora::unexpected(WebSocketError::of(Kind::Utf8, {})));
      return;
    }
    stream.text(m.kind == WebSocketMessage::Kind::Text);
    const auto payload = asio::buffer(m.payload);  // the op holds it until the write is over
    stream.async_write(payload, asio::bind_executor(stream.get_executor(),
                                                    [s, op = std::move(op)](
                                                        boost::system::error_code ec,
                                                        std::size_t) { op->finish(write_result(ec)); }));
  }

  static SendResult write_result(const boost::system::error_code& ec) {
    if (!ec) return {};
    auto e = map_error(ec);
    MLOG_ERROR(kTarget, "Error sending WebSocket message: {}", client_text(ec, e));
    return pelora::unexpected(std::move(e));
  }

  static std::string client_text(const boost::system::error_code& ec, const WebSocketError& e) {
    if (ec == ws::error::closed) return "Connection closed normally";
    if (ec == asio::error::operation_aborted || ec == beast::errc::not_connected)
      return "Trying to work with closed connection";
    return e.display();
  }
  std::shared_ptr<Shared> s_;
};

}  // namespace

asio::awaitable<pelora::expected<Handles, WebSocketError>> upgrade(
    runner::IoStrand strand, std::unique_ptr<ClientStream::Layer> layer, UpgradeRequest request,
    asio::any_io_executor caller) {
  auto s = std::make_shared<Shared>(std::move(strand), std::move(layer));
  ws::response_type response;
  // The stream keeps its decorator for as long as it lives: it owns what it sets.
  s->stream.set_option(ws::stream_base::decorator(
      [headers = std::move(request.headers)](ws::request_type& r) {
        for (const auto& [name, value] : headers) r.set(name, value);
      }));
  // The handshake's steps complete on the stream's strand, where the
  // opening deadline's timer completes too.
  auto [ec] = co_await s->stream.async_handshake(response, request.host_header, request.target,
                                                 asio::bind_executor(s->stream.get_executor(), kUse));
  if (ec == ws::error::upgrade_declined) {
    WebSocketError::HttpResponse r;
    r.status = response.result_int();
    for (const auto& f : response) {
      r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    if (!response.body().empty()) r.body = response.body();
    co_return pelora::unexpected(WebSocketError::from_http(std::move(r)));
  }
  if (ec) co_return pelora::unexpected(map_error(ec));
  s->stream.next_layer().layer().expires_never();
  // The close handshake is bounded; idle connections are the service's business.
  s->stream.set_option(ws::stream_base::timeout{
      request.close_timeout, ws::stream_base::none(), false});
  s->stream.read_message_max(kMessageLimit);
  s->stream.auto_fragment(false);
  WebSocketSender sender(std::make_shared<BeastSend>(s), caller);
  // The reading task runs on the stream's strand: its reads complete there.
  auto receiver = WebSocketReceiver::spawn(sender.clone(), std::make_unique<BeastRecv>(s),
                                           s->stream.get_executor());
  co_return Handles(std::move(sender), std::move(receiver));
}

}  // namespace base_websocket
