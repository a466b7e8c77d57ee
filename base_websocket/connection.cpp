// Opening a client connection: the URL, the address, the TCP connection
// and for "wss" TLS with the peer's verification; the websocket layer over
// it is websocket_stream.cpp's. Every operation of one stream runs on that
// stream's strand.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base_websocket/beast_error.h"
#include "base_websocket/lib.h"
#include "base_websocket/stream_layer.h"
#include "base_websocket/upgrade.h"
#include "platform/internet/settings.h"
#include "runner/strand.h"

// g++ 12 mistakes asio's coroutine frame allocation for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace base_websocket {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// The stream's layers run on its strand, held in its own type.
using TcpStream = beast::basic_stream<tcp, runner::IoStrand>;
using TlsStream = beast::ssl_stream<TcpStream>;
using TcpLayer = StreamLayer<runner::IoStrand, TcpStream>;
using TlsLayer = StreamLayer<runner::IoStrand, TlsStream>;
using Kind = WebSocketError::Kind;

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

  UpgradeRequest upgrade_request{url->host_header, url->target, std::move(request.headers),
                                 request.close_timeout};
  if (!url->tls) {
    auto layer = std::make_unique<TcpLayer>(strand);
    auto& tcp_layer = layer->stream();
    tcp_layer.expires_at(deadline);
    if (auto [ec, ep] = co_await tcp_layer.async_connect(endpoints, on_stream(tcp_layer)); ec)
      co_return pelora::unexpected(map_error(ec));
    co_return co_await upgrade(strand, std::move(layer), std::move(upgrade_request), caller);
  }

  asio::ssl::context tls(asio::ssl::context::tls_client);
  configure_trust(tls);
  auto layer = std::make_unique<TlsLayer>(strand, tls);
  auto& tls_stream = layer->stream();
  auto& tcp_layer = beast::get_lowest_layer(tls_stream);
  tcp_layer.expires_at(deadline);
  SSL* ssl = tls_stream.native_handle();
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
  if (auto [ec, ep] = co_await tcp_layer.async_connect(endpoints, on_stream(tcp_layer)); ec)
    co_return pelora::unexpected(map_error(ec));
  if (auto [ec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client,
                                                      on_stream(tcp_layer));
      ec) {
    // The timer of the TCP layer may end a pending handshake read with a plain
    // cancellation rather than its own timeout code, depending on when it fires.
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        std::chrono::steady_clock::now() >= deadline) {
      co_return pelora::unexpected(map_error(beast::error::timeout));
    }
    co_return pelora::unexpected(WebSocketError::of(Kind::Tls, ec.message()));
  }
  co_return co_await upgrade(strand, std::move(layer), std::move(upgrade_request), caller);
}

}  // namespace

asio::awaitable<pelora::expected<Handles, WebSocketError>> connect(ConnectRequest request) {
  return open(std::move(request));
}

}  // namespace base_websocket
