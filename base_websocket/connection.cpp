// The websocket client: Boost.Beast over a TCP stream, with OpenSSL for
// "wss". Every operation of one stream runs on that stream's strand.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base_websocket/lib.h"
#include "mlog/log.h"
#include "platform/internet/settings.h"
#include "runner/strand.h"

// g++ 12 mistakes asio's coroutine frame allocation for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace base_websocket {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// The stream's layers run on its strand, held in its own type.
using TcpStream = beast::basic_stream<tcp, runner::IoStrand>;
constexpr const char* kTarget = "base_websocket::connection";

// Messages above this are refused as a capacity error.
constexpr std::size_t kMessageLimit = 64u << 20;

using Kind = WebSocketError::Kind;

WebSocketError map_error(const boost::system::error_code& ec) {
  if (ec == ws::error::closed) return WebSocketError::connection_closed();
  if (ec.category() == asio::error::get_ssl_category() || ec == asio::ssl::error::stream_truncated)
    return WebSocketError::of(Kind::Tls, ec.message());
  if (ec == ws::error::buffer_overflow || ec == ws::error::message_too_big)
    return WebSocketError::of(Kind::Capacity, ec.message());
  if (ec == ws::error::bad_frame_payload) return WebSocketError::of(Kind::Utf8, {});
  if (ec.category() == ws::make_error_code(ws::error::closed).category())
    return WebSocketError::of(Kind::Protocol, ec.message());
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category())
    return WebSocketError::of(Kind::HttpFormat, ec.message());
  return WebSocketError::of(Kind::Io, ec.message());
}

struct ParsedUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string target;
};

pelora::expected<ParsedUrl, WebSocketError> parse_url(std::string_view url) {
  auto fail = [](std::string t) { return pelora::unexpected(WebSocketError::of(Kind::Url, t)); };
  ParsedUrl out;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return fail("relative URL without a base");
  std::string scheme(url.substr(0, sep));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "wss") {
    out.tls = true;
  } else if (scheme != "ws") {
    return fail("URL scheme not supported");
  }
  auto rest = url.substr(sep + 3);
  auto path_at = rest.find_first_of("/?#");
  auto authority = rest.substr(0, path_at);
  out.target = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (auto hash = out.target.find('#'); hash != std::string::npos) out.target.resize(hash);
  if (out.target.empty() || out.target[0] == '?') out.target.insert(0, "/");
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  out.host_header = std::string(authority);
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    out.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return fail("empty host");
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  return out;
}

// The address to connect to: the machine's host mapping (the same
// `connect HOST ADDR:PORT` lines that the updater honours, our stand-in for
// the hosts file) may send a host elsewhere, on every port. Only where the
// bytes go changes: TLS still checks the URL's host.
std::pair<std::string, std::string> connect_address(const ParsedUrl& url) {
  const auto same_host = [&](const std::string& host) {
    return std::ranges::equal(host, url.host, [](unsigned char a, unsigned char b) {
      return std::tolower(a) == std::tolower(b);
    });
  };
  for (auto& entry : pelora::platform::internet::Settings::load().connect_to) {
    if (same_host(entry.host)) return {std::move(entry.address), std::move(entry.port)};
  }
  return {url.host, url.port};
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The trust store: only the file or folder named by SSL_CERT_FILE or
// SSL_CERT_DIR when one is set, else the system's roots. No switch turns
// verification off.
void configure_trust(asio::ssl::context& tls) {
  tls.set_verify_mode(asio::ssl::verify_peer);
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  boost::system::error_code ec;
  if ((file && *file) || (dir && *dir)) {
    if (file && *file) tls.load_verify_file(file, ec);
    if (dir && *dir) tls.add_verify_path(dir, ec);
  } else {
    tls.set_default_verify_paths(ec);
  }
}

// The connect runs in the caller's coroutine, but the stream's deadline
// timer completes on the stream's strand: its steps must complete there
// too, or the two touch the stream's state from two threads.
template <class Stream>
auto on_stream(Stream& stream) {
  return asio::bind_executor(stream.get_executor(), kUse);
}

template <class Stream>
struct Shared {
  template <class... Args>
  explicit Shared(Args&&... args) : stream(std::forward<Args>(args)...) {}
  ws::stream<Stream> stream;
  beast::flat_buffer buffer;
  bool closing = false;  // our close frame went out: the read's end is the stream's end
};

// Runs `start(shared, done)` on the stream's strand. `start` begins the
// operation with a completion bound to the strand, so that its steps and
// what it makes of the outcome run there too, and calls `done` with that
// outcome; the awaiting coroutine gets it on its own executor, inline when
// that is where the strand runs. No coroutine is spawned per operation.
template <class Result, class Stream, class Start>
asio::awaitable<Result> on_strand(std::shared_ptr<Shared<Stream>> s, Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [](auto handler, std::shared_ptr<Shared<Stream>> s, Start start) {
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

template <class Stream>
class BeastRecv final : public RecvHalf {
 public:
  explicit BeastRecv(std::shared_ptr<Shared<Stream>> s) : s_(std::move(s)) {}
  asio::awaitable<RecvResult> recv() override {
    return on_strand<RecvResult>(s_, [](const std::shared_ptr<Shared<Stream>>& s, auto done) {
      s->stream.async_read(
          s->buffer, asio::bind_executor(s->stream.get_executor(),
                                         [s, done = std::move(done)](boost::system::error_code ec,
                                                                     std::size_t) mutable {
                                           done(read_result(*s, ec));
                                         }));
    });
  }

 private:
  static RecvResult read_result(Shared<Stream>& s, const boost::system::error_code& ec) {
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
  std::shared_ptr<Shared<Stream>> s_;
};

template <class Stream>
class BeastSend final : public SendHalf {
 public:
  explicit BeastSend(std::shared_ptr<Shared<Stream>> s) : s_(std::move(s)) {}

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
  static void start(std::shared_ptr<Shared<Stream>> s, std::shared_ptr<SendOp> op) {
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
  std::shared_ptr<Shared<Stream>> s_;
};

template <class Stream>
asio::awaitable<pelora::expected<Handles, WebSocketError>> upgrade(
    std::shared_ptr<Shared<Stream>> s, const ParsedUrl& url, const ConnectRequest& request,
    asio::any_io_executor caller) {
  ws::response_type response;
  s->stream.set_option(ws::stream_base::decorator([&request](ws::request_type& r) {
    for (const auto& [name, value] : request.headers) r.set(name, value);
  }));
  auto [ec] = co_await s->stream.async_handshake(response, url.host_header, url.target,
                                                 on_stream(s->stream));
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
  beast::get_lowest_layer(s->stream).expires_never();
  // The close handshake is bounded; idle connections are the service's business.
  s->stream.set_option(ws::stream_base::timeout{
      request.close_timeout, ws::stream_base::none(), false});
  s->stream.read_message_max(kMessageLimit);
  s->stream.auto_fragment(false);
  WebSocketSender sender(std::make_shared<BeastSend<Stream>>(s), caller);
  // The reading task runs on the stream's strand: its reads complete there.
  auto receiver = WebSocketReceiver::spawn(
      sender.clone(), std::make_unique<BeastRecv<Stream>>(s), s->stream.get_executor());
  co_return Handles(std::move(sender), std::move(receiver));
}

asio::awaitable<pelora::expected<Handles, WebSocketError>> open(ConnectRequest request) {
  auto caller = co_await asio::this_coro::executor;
  auto url = parse_url(request.url);
  if (!url) co_return pelora::unexpected(url.error());
  auto made = runner::make_strand(caller);
  if (!made) co_return pelora::unexpected(WebSocketError::of(Kind::Io, "no io_context to run on"));
  const runner::IoStrand strand = *made;
  const auto deadline = std::chrono::steady_clock::now() + request.connect_timeout;

  tcp::resolver resolver(strand);
  asio::steady_timer resolve_timer(strand, deadline);
  resolve_timer.async_wait([&resolver](boost::system::error_code e) {
    if (!e) resolver.cancel();
  });
  const std::pair<std::string, std::string> address = connect_address(*url);
  auto [rec, endpoints] = co_await resolver.async_resolve(address.first, address.second, kUse);
  resolve_timer.cancel();
  if (rec == asio::error::operation_aborted) {
    co_return pelora::unexpected(WebSocketError::of(Kind::Io, "connection timed out"));
  }
  if (rec) co_return pelora::unexpected(map_error(rec));

  if (!url->tls) {
    auto s = std::make_shared<Shared<TcpStream>>(strand);
    auto& tcp_layer = beast::get_lowest_layer(s->stream);
    tcp_layer.expires_at(deadline);
    if (auto [ec, ep] = co_await tcp_layer.async_connect(endpoints, on_stream(s->stream)); ec)
      co_return pelora::unexpected(map_error(ec));
    co_return co_await upgrade(s, *url, request, caller);
  }

  asio::ssl::context tls(asio::ssl::context::tls_client);
  configure_trust(tls);
  using TlsStream = beast::ssl_stream<TcpStream>;
  auto s = std::make_shared<Shared<TlsStream>>(strand, tls);
  auto& tcp_layer = beast::get_lowest_layer(s->stream);
  tcp_layer.expires_at(deadline);
  SSL* ssl = s->stream.next_layer().native_handle();
  // The stream keeps its record buffers between messages: released when
  // idle, they would be allocated again for every frame read or written.
  SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip_literal(url->host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, url->host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, url->host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, url->host.c_str(), 0);
  }
  if (auto [ec, ep] = co_await tcp_layer.async_connect(endpoints, on_stream(s->stream)); ec)
    co_return pelora::unexpected(map_error(ec));
  if (auto [ec] = co_await s->stream.next_layer().async_handshake(
          asio::ssl::stream_base::client, on_stream(s->stream));
      ec) {
    // The timer of the TCP layer may end a pending handshake read with a plain
    // cancellation rather than its own timeout code, depending on when it fires.
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        std::chrono::steady_clock::now() >= deadline) {
      co_return pelora::unexpected(map_error(beast::error::timeout));
    }
    co_return pelora::unexpected(WebSocketError::of(Kind::Tls, ec.message()));
  }
  co_return co_await upgrade(s, *url, request, caller);
}

}  // namespace

asio::awaitable<pelora::expected<Handles, WebSocketError>> connect(ConnectRequest request) {
  return open(std::move(request));
}

}  // namespace base_websocket
