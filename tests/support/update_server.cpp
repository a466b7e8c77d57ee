/*
 * Implements UpdateServer: the constructor binds a loopback acceptor on a port the system picks
 * and runs an io_context on one thread, where an accept loop spawns one coroutine per connection.
 * Each connection does a TLS handshake, reads one request, records it, and then picks a reply
 * under the mutex: the scripted check answer, "OK" for the store path, a registered file for GET,
 * or 404. The setters and readers take the same mutex, so a test can script and inspect while the
 * thread serves.
 */
#include "tests/support/update_server.h"

// g++ 12 mistakes asio's coroutine frame allocation for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <map>
#include <mutex>
#include <thread>

namespace pelora::tests {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Awaiting with this yields a tuple starting with the error_code instead of throwing, so each step
// checks ec and ends the coroutine quietly.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
using Stream = beast::ssl_stream<beast::tcp_stream>;

// Lengths must match first; then each byte pair is compared with bit 0x20 forced on, so 'C' (0x43)
// and 'c' (0x63) compare equal.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// Empty content_type or nullopt length leaves that header out; the reason phrase comes from
// beast's status table, e.g. 404 gives "404 Not Found".
std::string head(int status, std::string_view content_type, std::optional<std::size_t> length) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
  if (!content_type.empty()) text += "Content-Type: " + std::string(content_type) + "\r\n";
  if (length) text += "Content-Length: " + std::to_string(*length) + "\r\n";
  return text + "Connection: close\r\n\r\n";
}

}  // namespace

// Linear scan in sent order, so with repeated headers the first one wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

struct UpdateServer::Impl {
  struct File {
    std::string content;
    FileOptions options;
  };

  // Declared before the io_context, so that connection frames, which the
  // io_context destroys, never outlive what they refer to.
  asio::ssl::context tls{asio::ssl::context::tls_server};
  // Guards check_answer, files and recorded, which the test thread and the io thread both touch.
  mutable std::mutex mutex;
  CheckAnswer check_answer{
      .status = 503, .content_type = "text/plain", .body = "no answer scripted"};
  std::map<std::string, File, std::less<>> files;
  std::vector<RecordedRequest> recorded;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  // The loop ends at the first accept error, as when the io_context stops; connections are
  // detached, so one failing never reaches the loop.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kUse);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<bool> write(Stream& stream, std::string_view data) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(data), kUse);
    co_return !ec;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    Stream stream(std::move(socket), tls);
    // This deadline covers both the handshake and reading the request.
    stream.next_layer().expires_after(std::chrono::seconds(10));
    if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kUse); ec) {
      co_return;
    }
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // 64u << 20 is 64 MiB, so large posted bodies are still read whole.
    parser.body_limit(64u << 20);
    if (auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUse); ec) co_return;
    const auto& request = parser.get();

    RecordedRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    record.version = request.version();
    for (const auto& field : request) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    record.body = request.body();
    // Routing ignores the query: "/_store?x=1" is matched as "/_store".
    const std::string path = record.target.substr(0, record.target.find('?'));

    CheckAnswer answer;
    std::optional<File> file;
    {
      std::lock_guard lock(mutex);
      // Recorded before routing, so 404s and dropped replies show up in requests() too.
      recorded.push_back(record);
      if (path == kCheckPath && record.method == "POST") {
        answer = check_answer;
      } else if (path == kStorePath && record.method == "POST") {
        answer = {.status = 200, .content_type = "text/plain", .body = "OK"};
      } else if (auto it = files.find(path); it != files.end() && record.method == "GET") {
        // Copied under the lock, so a later serve_file call for the same path cannot change a
        // download already under way.
        file = it->second;
      } else {
        answer = {.status = 404, .content_type = "text/plain", .body = "not found"};
      }
    }

    if (file) {
      if (!co_await serve_file(stream, *file)) co_return;
    } else {
      // Returning skips the TLS close; the socket closes when the stream is destroyed.
      if (answer.close_without_reply) co_return;
      if (!co_await write(
              stream, head(answer.status, answer.content_type, answer.body.size()) + answer.body)) {
        co_return;
      }
    }
    // A fresh, shorter deadline for the TLS close; its result is not checked.
    stream.next_layer().expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(kUse);
  }

  // False when the connection is to be dropped without a TLS close.
  asio::awaitable<bool> serve_file(Stream& stream, const File& file) {
    const auto& options = file.options;
    const std::string_view content = file.content;
    // With 100 bytes of content, truncate_after 40 gives end 40, and truncate_after 500 gives 100.
    const std::size_t end =
        std::min(content.size(), options.truncate_after.value_or(content.size()));
    // The length stays the full size even when truncated, so the client sees a body shorter than
    // announced.
    if (!co_await write(stream,
                        head(200, "application/octet-stream",
                             options.omit_length ? std::nullopt : std::optional(content.size())))) {
      co_return false;
    }
    std::size_t at = 0;
    // For stall_after 30 and end 40: 30 bytes, the pause, then the last 10; a stall at or past end
    // is skipped.
    if (options.stall_after && *options.stall_after < end) {
      if (!co_await write(stream, content.substr(0, *options.stall_after))) co_return false;
      at = *options.stall_after;
      asio::steady_timer timer(io, options.stall);
      co_await timer.async_wait(kUse);
      // Reset because the pause may have used up most of the 10 s deadline.
      stream.next_layer().expires_after(std::chrono::seconds(10));
    }
    if (!co_await write(stream, content.substr(at, end - at))) co_return false;
    // Any truncate_after, even one past the content's size, makes the caller drop the connection
    // without a TLS close.
    co_return !options.truncate_after;
  }
};

UpdateServer::UpdateServer(const PemPair& identity) : impl_(std::make_unique<Impl>()) {
  auto& tls = impl_->tls;
  tls.use_certificate_chain(asio::buffer(identity.certificate));
  tls.use_private_key(asio::buffer(identity.private_key), asio::ssl::context::pem);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Read after bind, since port 0 only becomes a real port once bound.
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // The raw Impl pointer stays valid because the destructor joins this thread before impl_ is
  // destroyed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

UpdateServer::~UpdateServer() {
  // Stopping run() lets the join return; unfinished connection coroutines are destroyed later with
  // the io_context.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t UpdateServer::port() const { return impl_->port; }

void UpdateServer::set_check_answer(CheckAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->check_answer = std::move(answer);
}

void UpdateServer::serve_file(std::string path, std::string content, FileOptions options) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[std::move(path)] = {std::move(content), options};
}

std::vector<RecordedRequest> UpdateServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, so callers can read it without holding the lock.
  return impl_->recorded;
}

std::vector<RecordedRequest> UpdateServer::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests()) {
    // Matches on the path without its query, as serve does.
    if (std::string_view(request.target).substr(0, request.target.find('?')) == path) {
      matching.push_back(std::move(request));
    }
  }
  return matching;
}

std::vector<std::string> UpdateServer::stored_records() const {
  std::vector<std::string> bodies;
  for (auto& request : requests_to(kStorePath)) {
    // Only POSTs count; any other method sent to the store path is left out.
    if (request.method == "POST") bodies.push_back(std::move(request.body));
  }
  return bodies;
}

}  // namespace pelora::tests
