// A local HTTPS server in place of the update server and the log collector:
// scripted answers for the update check, files for installer downloads (cut
// short, without a length or stalled on request), and a record of every
// request. Listens on an ephemeral loopback port; runs on its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/certificates.h"

namespace pelora::tests {

struct RecordedRequest {
  std::string method;
  std::string target;
  unsigned version = 11;                                     // 10 for HTTP/1.0
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // The first header of that name (any case); nullopt when there is none.
  std::optional<std::string> header(std::string_view name) const;
};

struct CheckAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body{};
  bool close_without_reply = false;  // read the request, then drop the connection
};

struct FileOptions {
  std::optional<std::size_t> truncate_after{};  // drop the connection after this many bytes
  bool omit_length = false;                     // no Content-Length; the end is the close
  std::optional<std::size_t> stall_after{};     // pause after this many bytes ...
  std::chrono::milliseconds stall{0};           // ... for this long
};

class UpdateServer {
 public:
  static constexpr std::string_view kCheckPath = "/version/update/check_update";
  static constexpr std::string_view kStorePath = "/_store";

  explicit UpdateServer(const PemPair& identity);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::uint16_t port() const;

  // The answer to every later POST of the check path.
  void set_check_answer(CheckAnswer answer);
  // GET of `path` serves `content`.
  void serve_file(std::string path, std::string content, FileOptions options = {});

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // The bodies posted to the store path, in arrival order.
  std::vector<std::string> stored_records() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelora::tests
