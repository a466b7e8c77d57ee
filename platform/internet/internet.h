// HTTP(S) and file transfers for the updater and the tab host, in the shape of
// the WinINet calls they were written against: a session carrying the user
// agent, a request or URL handle whose body is read in pieces, and the WinINet
// error codes that callers report. Certificate and host-name checks are always
// on. Settings under $PELORA_PLATFORM_ROOT (see settings.h) may add a CA file,
// send a host's connections to another address and shorten time-outs; proxies
// come from the environment (http_proxy, https_proxy, no_proxy).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/compat/expected.h"
#include "platform/internet/internet_errors.h"

namespace pelora::platform::internet {

struct Settings;

// A URL split the way the updater's framework splits it: the object is the
// path with its query ("/" when the URL has none), the port is the scheme's
// default when none is written.
struct UrlParts {
  std::string service;  // scheme, lower case: "http", "https", "file", ...
  std::string host;
  std::string object;
  std::uint16_t port = 0;
};
std::optional<UrlParts> parse_url(std::string_view url);

// InternetOpen: the user agent and the settings read at that moment.
class Session {
 public:
  static pelora::expected<Session, ErrorCode> open(std::string_view agent);

  const std::string& agent() const { return agent_; }
  const Settings& settings() const { return *settings_; }

 private:
  Session(std::string agent, std::shared_ptr<const Settings> settings);
  std::string agent_;
  std::shared_ptr<const Settings> settings_;
};

// HttpOpenRequest + HttpSendRequest on a connection to host:port.
struct RequestOptions {
  std::string_view verb = "POST";
  std::string_view host{};
  std::uint16_t port = 443;
  std::string_view object = "/";
  bool secure = true;    // TLS
  bool http_1_0 = true;  // the updater's requests are HTTP/1.0
  // Extra request headers, each "Name: value\r\n". No Accept header is sent.
  std::string_view headers{};
  std::string_view body{};  // sent as it is, with its length
};

// An open request or URL handle. Reading pulls the body from the network as
// it is asked for; nothing beyond one network read is buffered.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  // HTTP status of the final response; 200 for a file that was read.
  long status_code() const;
  // The URL of the final response, after redirects.
  const std::string& final_url() const;
  // The Content-Length header of the final response as the server wrote it.
  const std::optional<std::string>& content_length_text() const;
  // InternetReadFile: up to into.size() bytes; 0 at the end of the body.
  pelora::expected<std::size_t, ErrorCode> read(std::span<char> into);
  // Reads the rest of the body; fails with error::kFileTooLarge past max_bytes.
  pelora::expected<std::string, ErrorCode> read_to_end(std::size_t max_bytes);

  struct Impl;
  explicit Response(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

pelora::expected<Response, ErrorCode> send_request(const Session& session,
                                                   const RequestOptions& options);

// InternetOpenUrl: GET of an http:, https: or file: URL, redirects followed
// (to http: and https: only), nothing cached. A file: URL must name a regular
// file (error::kFileNotFound otherwise: a FIFO or a device would block the
// read for ever). While `cancel` is set the transfer and its reads end with
// error::kOperationCancelled within a tenth of a second.
pelora::expected<Response, ErrorCode> open_url(const Session& session, std::string_view url,
                                               const std::atomic<bool>* cancel = nullptr);

// The whole of one GET: status, final URL and body.
struct FetchResult {
  long status = 0;
  std::string final_url;
  std::string body;
};
struct FetchOptions {
  std::string_view agent = "Pelora";
  std::size_t max_body_bytes = 64u << 20;
  const std::atomic<bool>* cancel = nullptr;  // as for open_url
};
pelora::expected<FetchResult, ErrorCode> fetch(std::string_view url,
                                               const FetchOptions& options = {});

}  // namespace pelora::platform::internet
