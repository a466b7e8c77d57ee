// A small HTTP/1.1 server on 127.0.0.1 for the tests: fixed responses by
// path, and the bodies of POST requests collected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelora::tab_driver::testing {

class LoopbackHttpServer {
 public:
  struct Response {
    int status = 200;
    std::string headers;  // extra header lines, each ending in \r\n
    std::string body;
  };

  LoopbackHttpServer();
  ~LoopbackHttpServer();

  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;
  void Route(const std::string& path, Response response);
  // Bodies posted so far (to any path).
  std::vector<std::string> Posts();
  // Waits until a posted body contains `needle`.
  bool WaitForPost(const std::string& needle, std::chrono::milliseconds timeout);

 private:
  void Serve();
  void Handle(int client);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::map<std::string, Response> routes_;
  std::vector<std::string> posts_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pelora::tab_driver::testing
