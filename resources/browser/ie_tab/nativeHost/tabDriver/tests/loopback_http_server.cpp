/*
 * Serves fixed HTTP responses on a free loopback port from one background thread, one connection
 * at a time. The constructor binds and starts Serve, which polls the listener in short slices so
 * it notices the destructor's stopping_ flag. Handle reads the headers and any body, stores POST
 * bodies for Posts and WaitForPost, and otherwise answers from the routes set by Route. routes_,
 * posts_ and stopping_ are shared with test threads under mutex_.
 */
#include "resources/browser/ie_tab/nativeHost/tabDriver/tests/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pelora::tab_driver::testing {

LoopbackHttpServer::LoopbackHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads back the chosen one for Url.
  addr.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  thread_.join();
  ::close(listener_);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::Route(const std::string& path, Response response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

std::vector<std::string> LoopbackHttpServer::Posts() {
  std::lock_guard lock(mutex_);
  return posts_;
}

bool LoopbackHttpServer::WaitForPost(const std::string& needle,
                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any waiting, so a POST stored earlier returns true at once;
  // false means the timeout passed with no matching body.
  return posted_.wait_for(lock, timeout, [&] {
    for (const auto& p : posts_)
      if (p.find(needle) != std::string::npos) return true;
    return false;
  });
}

void LoopbackHttpServer::Serve() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms poll limits how long the destructor's join waits after stopping_ is set.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client >= 0) {
      Handle(client);
      ::close(client);
    }
  }
}

void LoopbackHttpServer::Handle(int client) {
  std::string request;
  char buffer[4096];
  std::size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    pollfd p{client, POLLIN, 0};
    // A client silent for 5 s before finishing its headers is closed with no reply.
    if (::poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
    header_end = request.find("\r\n\r\n");
  }
  std::size_t content_length = 0;
  // Only these two spellings are matched, and only inside the headers, so a match found in the
  // body is ignored.
  for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
    if (auto at = request.find(name); at != std::string::npos && at < header_end)
      content_length = std::stoul(request.substr(at + std::string(name).size()));
  }
  // For example, header_end 100 and Content-Length 10 need 114 bytes; the loop also stops on a
  // timeout or a closed peer.
  while (request.size() < header_end + 4 + content_length) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string method = request.substr(0, request.find(' '));
  const std::size_t path_start = request.find(' ') + 1;
  std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
  Response response{404, "", "not found"};
  {
    std::lock_guard lock(mutex_);
    if (method == "POST") {
      // Every POST gets 204 whatever its path and is never looked up in routes_.
      posts_.push_back(request.substr(header_end + 4, content_length));
      posted_.notify_all();
      response = Response{204, "", ""};
    } else if (auto it = routes_.find(path); it != routes_.end()) {
      response = it->second;
    }
  }
  // The reason phrase is always "OK", even for 302 or 404, and response.headers must end in its
  // own CRLF, as the 302 route does.
  const std::string reply = "HTTP/1.1 " + std::to_string(response.status) +
                            " OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
                            "Access-Control-Allow-Origin: *\r\nContent-Length: " +
                            std::to_string(response.body.size()) + "\r\n" + response.headers +
                            "\r\n" + response.body;
  ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
}

}  // namespace pelora::tab_driver::testing
