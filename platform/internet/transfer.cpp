// libcurl behind the WinINet-shaped interface. One easy handle per request,
// driven through its own multi handle so that the caller's reads pull the body
// piece by piece and a stalled server is noticed with millisecond time-outs.
#include <curl/curl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/internet/internet.h"
#include "platform/internet/settings.h"

namespace pelora::platform::internet {
namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init runs exactly once even when several threads reach this together; both
// new_transfer and Session::open call it, so whichever comes first does the work before any handle
// exists.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII case-insensitive equality by setting bit 0x20 on both bytes, which folds 'A'..'Z' onto
// 'a'..'z'; "content-LENGTH" equals "Content-Length". Different lengths fail before any byte is
// compared.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// A header line or field without its surrounding blanks and line end.
std::string_view trim_header(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Trailing CR and LF are dropped too because each header line reaches on_header with its line
  // end still attached.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Reads the verification result libcurl stored for this handle and sorts it into three certificate
// error kinds; every unlisted result becomes kCertErrors. If the getinfo call fails, verify keeps
// X509_V_OK and the answer is kCertCommonNameInvalid.
ErrorCode certificate_error(CURL* easy) {
  long verify = X509_V_OK;
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  switch (verify) {
    // libcurl checks the host name before it stores the chain's result, so a
    // name mismatch leaves the result unset (X509_V_ERR_UNSPECIFIED).
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return error::kCertCommonNameInvalid;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return error::kCertDateInvalid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return error::kInvalidCa;
    default:
      return error::kCertErrors;
  }
}

// Translates a libcurl result into this interface's error codes; easy is consulted only for a
// failed peer verification, whose detail is kept in the handle. Any code not listed yields
// kInternalError, so callers pass only results other than CURLE_OK.
ErrorCode to_error_code(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return error::kUnrecognizedScheme;
    case CURLE_URL_MALFORMAT:
      return error::kInvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return error::kNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return error::kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return error::kTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
      return certificate_error(easy);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
      return error::kSecurityChannelError;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
      return error::kInvalidServerResponse;
    case CURLE_PARTIAL_FILE:
      return error::kConnectionAborted;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return error::kConnectionReset;
    case CURLE_TOO_MANY_REDIRECTS:
      return error::kRedirectFailed;
    case CURLE_FILE_COULDNT_READ_FILE:
      return error::kFileNotFound;
    case CURLE_ABORTED_BY_CALLBACK:
      return error::kOperationCancelled;
    case CURLE_OUT_OF_MEMORY:
      return error::kNotEnoughMemory;
    default:
      return error::kInternalError;
  }
}

}  // namespace

// One request's whole state. The callbacks receive `this` as their user pointer, so an Impl must
// stay at one address for the transfer's life; it lives behind a unique_ptr and Response moves
// only that pointer. The slists stay alive here because the easy handle refers to them until
// cleanup.
struct Response::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  // Built in start from Settings::connect_to and handed to CURLOPT_CONNECT_TO.
  curl_slist* connect_to = nullptr;
  std::string url;
  std::string body;  // libcurl reads the POST data from here during the transfer

  std::chrono::milliseconds connect_timeout{};
  std::chrono::milliseconds receive_timeout{};
  bool follow_redirects = false;
  // Set for file: URLs, whose transfers report no HTTP status; start turns a 0 status into 200.
  bool is_file = false;
  // Owned by the caller; pump dereferences it on every pass, so the atomic must outlive all reads.
  // Null means the request cannot be cancelled.
  const std::atomic<bool>* cancel = nullptr;

  // Filled by the callbacks.
  std::uint64_t activity = 0;  // bumped on every header line and body piece
  bool headers_done = false;
  // These two describe the header block now arriving; each status line resets them, and they are
  // copied into content_length only when the block proves to be the final response.
  bool block_has_location = false;
  std::optional<std::string> block_content_length;
  std::optional<std::string> content_length;
  // Body bytes not yet handed out; buffer_pos is how far read has consumed them and never exceeds
  // buffer.size().
  std::string buffer;
  std::size_t buffer_pos = 0;

  // Set from the CURLMSG_DONE message in pump; result is meaningful only once finished holds.
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::optional<ErrorCode> failure;  // sticky once a read fails

  long status = 0;
  std::string final_url;

  // The easy handle leaves the multi handle before either is cleaned up, and the slists go last
  // because the easy handle points at them until its cleanup.
  ~Impl() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
  }

  // Every line counts as activity, so a server that sends headers slowly still resets pump's
  // silence timer. Example with redirects on: a 301 block with Location is skipped, then the 200
  // block's blank line sets headers_done and takes its Content-Length. Returning the full size
  // tells libcurl the line was accepted.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::string_view line(data, size * count);
    ++self->activity;
    if (line.starts_with("HTTP/")) {
      self->block_has_location = false;
      self->block_content_length.reset();
    } else if (trim_header(line).empty()) {
      // End of one response's headers: a redirect that libcurl follows or an
      // interim 1xx answer is not the response the caller reads.
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code >= 100 && code < 200;
      // A 3xx without Location, or any 3xx when redirects are off as in send_request, is final and
      // reaches the caller.
      const bool followed =
          self->follow_redirects && code >= 300 && code < 400 && self->block_has_location;
      if (!interim && !followed) {
        self->headers_done = true;
        self->content_length = self->block_content_length;
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view name = trim_header(line.substr(0, colon));
      // Kept as text; the caller parses it through content_length_text. Lines without a colon are
      // ignored.
      if (iequals(name, "Content-Length")) {
        self->block_content_length = std::string(trim_header(line.substr(colon + 1)));
      } else if (iequals(name, "Location")) {
        self->block_has_location = true;
      }
    }
    return size * count;
  }

  // The first body piece also marks the headers done, so the start pump ends even if no final
  // header block was recognised. Once every buffered byte is read the buffer is emptied before
  // appending: "abcdef" at position 6 plus "gh" becomes "gh" at position 0, which stops it from
  // growing without bound.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    ++self->activity;
    self->headers_done = true;
    if (self->buffer_pos == self->buffer.size()) {
      self->buffer.clear();
      self->buffer_pos = 0;
    }
    self->buffer.append(data, size * count);
    return size * count;
  }

  // Drives the transfer until `done` holds or it ends; a silence longer than
  // the receive time-out is a time-out.
  template <class Done>
  pelora::expected<void, ErrorCode> pump(Done done) {
    // The time-out counts from the last callback, not from the start. With connect 3000 ms and
    // receive 5000 ms and nothing received yet, 8000 ms of silence are allowed; after the first
    // header line the window becomes 5000 ms and restarts on each new line or piece. Success also
    // means the transfer finished, so callers must check result.
    std::uint64_t seen = activity;
    auto since = Clock::now();
    // Until the first answer arrives the connect time-out runs as well.
    auto allowed = activity == 0 ? connect_timeout + receive_timeout : receive_timeout;
    while (!done() && !finished) {
      // Cancellation is polled, so it is noticed within one wait of at most 100 ms plus one
      // perform call.
      if (cancel != nullptr && *cancel) return pelora::unexpected(error::kOperationCancelled);
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK)
        return pelora::unexpected(error::kInternalError);
      int queued = 0;
      // Every queued message is drained; the multi handle holds a single easy handle, so a DONE
      // message always refers to it.
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          result = message->data.result;
        }
      }
      if (done() || finished) break;
      const auto now = Clock::now();
      if (activity != seen) {
        seen = activity;
        since = now;
        allowed = receive_timeout;
      } else if (now - since >= allowed) {
        return pelora::unexpected(error::kTimeout);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(allowed - (now - since));
      // At least 1 ms so the loop never spins without waiting, at most 100 ms so cancellation and
      // the time-out are checked often: 2350 ms left waits 100, and 0.4 ms left truncates to 0 and
      // waits 1.
      const int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 1, 100));
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    return {};
  }

  // Applies the settings and the shared options, then drives the transfer until the final
  // response's headers are in, so status and final URL are known before the first read. Peer and
  // host verification are always on. url must be set and the request-specific options applied
  // before this runs.
  pelora::expected<void, ErrorCode> start(const Settings& settings) {
    connect_timeout = settings.connect_timeout;
    receive_timeout = settings.receive_timeout;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file.c_str());
    for (const auto& entry : settings.connect_to) {
      // "host::address:port" applies to every port of that host.
      const bool v6 = entry.address.find(':') != std::string::npos;
      const std::string line =
          entry.host + "::" + (v6 ? "[" + entry.address + "]" : entry.address) + ":" + entry.port;
      connect_to = curl_slist_append(connect_to, line.c_str());
    }
    if (connect_to != nullptr) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
    // libcurl enforces this for the connection itself, while pump also adds it to the first
    // silence window.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    // A proxy's answer to CONNECT is not the server's response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (headers != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
      return pelora::unexpected(error::kInternalError);

    if (auto pumped = pump([this] { return headers_done; }); !pumped) return pumped;
    // A transfer that failed after its headers fails on a read, like a body
    // that breaks off later would.
    if (finished && result != CURLE_OK && !headers_done) {
      return pelora::unexpected(to_error_code(result, easy));
    }
    // Read only after pump, so it is the code of the final response, not of a followed redirect.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (is_file && status == 0) status = 200;
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    // The URL after redirects, or the requested one if libcurl has none.
    final_url = effective != nullptr ? effective : url;
    return {};
  }

  // Pumps only when nothing is buffered and no earlier read failed, then copies at most
  // into.size() buffered bytes. Buffered bytes are still delivered after a failure; once they are
  // gone, every call returns that same failure. A return of 0 means the body ended cleanly, and an
  // empty span also returns 0 without touching the transfer.
  pelora::expected<std::size_t, ErrorCode> read(std::span<char> into) {
    if (into.empty()) return 0;
    if (buffer_pos == buffer.size() && !failure) {
      if (auto pumped = pump([this] { return buffer_pos < buffer.size(); }); !pumped) {
        failure = pumped.error();
      }
    }
    if (buffer_pos < buffer.size()) {
      const std::size_t n = std::min(into.size(), buffer.size() - buffer_pos);
      std::memcpy(into.data(), buffer.data() + buffer_pos, n);
      buffer_pos += n;
      return n;
    }
    // A transfer that finished with an error reports it only after its buffered bytes are drained;
    // a body cut short ends with CURLE_PARTIAL_FILE, which surfaces here as kConnectionAborted.
    if (!failure && finished && result != CURLE_OK) failure = to_error_code(result, easy);
    if (failure) return pelora::unexpected(*failure);
    return 0;
  }
};

// Defined in this file because Impl is complete here, which unique_ptr<Impl> needs in order to
// destroy it.
Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

long Response::status_code() const { return impl_->status; }
const std::string& Response::final_url() const { return impl_->final_url; }
// The raw Content-Length text of the final response, or nullopt when that response had none.
const std::optional<std::string>& Response::content_length_text() const {
  return impl_->content_length;
}
pelora::expected<std::size_t, ErrorCode> Response::read(std::span<char> into) {
  return impl_->read(into);
}

// Reads 16 KiB pieces until read returns 0. The limit is checked before appending, so a body of
// exactly max_bytes passes; with a limit of 10, pieces of 8 and then 3 give 11 and fail with
// kFileTooLarge.
pelora::expected<std::string, ErrorCode> Response::read_to_end(std::size_t max_bytes) {
  std::string all;
  char piece[16384];
  for (;;) {
    auto got = read(piece);
    if (!got) return pelora::unexpected(got.error());
    if (*got == 0) return all;
    if (all.size() + *got > max_bytes) return pelora::unexpected(error::kFileTooLarge);
    all.append(piece, *got);
  }
}

namespace {

// If either handle cannot be made, the Impl is destroyed on return and its destructor frees
// whichever handle does exist.
pelora::expected<std::unique_ptr<Response::Impl>, ErrorCode> new_transfer() {
  global_init();
  auto impl = std::make_unique<Response::Impl>();
  impl->easy = curl_easy_init();
  impl->multi = curl_multi_init();
  if (impl->easy == nullptr || impl->multi == nullptr) {
    return pelora::unexpected(error::kNotEnoughMemory);
  }
  return impl;
}

// Whether a file: URL names a regular file, as libcurl would open it.
bool names_regular_file(const std::string& url) {
  // The path is URL-decoded as libcurl would decode it before opening the file; any parse failure
  // gives false.
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  char* path = nullptr;
  const bool decoded = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                       curl_url_get(parsed, CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK;
  struct stat status {};
  const bool regular = decoded && ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
  curl_free(path);
  curl_url_cleanup(parsed);
  return regular;
}

// Flags C0 controls except tab, and DEL. A lone CR or LF left inside a line after the CRLF split
// is therefore caught, as in "X-A: 1\nX-B: 2".
bool has_control_character(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

}  // namespace

Session::Session(std::string agent, std::shared_ptr<const Settings> settings)
    : agent_(std::move(agent)), settings_(std::move(settings)) {}

// Settings are loaded once here and shared read-only by every request made through this session.
pelora::expected<Session, ErrorCode> Session::open(std::string_view agent) {
  global_init();
  return Session(std::string(agent), std::make_shared<const Settings>(Settings::load()));
}

// Builds an http or https URL from host, port and object with an explicit port, validates the
// caller's headers, and accepts only GET and POST. Redirects are not followed and no cancel flag
// is attached. Any error return frees the half-built transfer through its unique_ptr.
pelora::expected<Response, ErrorCode> send_request(const Session& session,
                                                   const RequestOptions& options) {
  if (options.host.empty() || !options.object.starts_with('/')) {
    return pelora::unexpected(error::kInvalidUrl);
  }
  auto made = new_transfer();
  if (!made) return pelora::unexpected(made.error());
  auto& impl = **made;

  const bool v6 = options.host.find(':') != std::string_view::npos;
  impl.url = std::string(options.secure ? "https://" : "http://") +
             (v6 ? "[" + std::string(options.host) + "]" : std::string(options.host)) + ":" +
             std::to_string(options.port) + std::string(options.object);

  // Extra headers arrive as one CRLF-separated text; a line that still holds
  // a control character would smuggle a header of its own, so none is sent.
  std::string_view rest = options.headers;
  bool has_content_type = false;
  // Example: "A: 1\r\n\r\nB: 2" yields "A: 1", skips the empty line, then yields "B: 2"; a line
  // without a colon fails the whole request.
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (line.empty()) continue;
    if (has_control_character(line) || line.find(':') == std::string_view::npos) {
      return pelora::unexpected(error::kInvalidHeader);
    }
    // Remembered so that the blank Content-Type below does not remove a type the caller set.
    has_content_type =
        has_content_type || iequals(trim_header(line.substr(0, line.find(':'))), "Content-Type");
    impl.headers = curl_slist_append(impl.headers, std::string(line).c_str());
  }
  // Only the caller's headers: no accept types, and no form content type
  // unless the caller names one.
  impl.headers = curl_slist_append(impl.headers, "Accept:");
  // A name with an empty value makes libcurl drop its own header of that name; for POST that would
  // otherwise be a form content type.
  if (!has_content_type) impl.headers = curl_slist_append(impl.headers, "Content-Type:");

  CURL* easy = impl.easy;
  // Only http and https here, unlike open_url, which also allows file.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent().c_str());
  if (options.http_1_0) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  // The verb must match exactly: "post" is rejected with kInvalidParameter.
  if (options.verb == "POST") {
    // The body is copied into impl so the pointer given to libcurl stays valid for the whole
    // transfer; an explicit size lets the body contain NUL bytes.
    impl.body = options.body;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, impl.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(impl.body.size()));
  } else if (options.verb == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    return pelora::unexpected(error::kInvalidParameter);
  }
  if (auto started = impl.start(session.settings()); !started) {
    return pelora::unexpected(started.error());
  }
  return Response(std::move(*made));
}

// Opens any http, https or file URL with redirects followed, at most 10, and only to http or
// https, so a redirect can never reach a file: URL. A file: URL must name an existing regular file
// before any transfer starts.
pelora::expected<Response, ErrorCode> open_url(const Session& session, std::string_view url,
                                               const std::atomic<bool>* cancel) {
  const auto parts = parse_url(url);
  if (!parts) return pelora::unexpected(error::kInvalidUrl);
  if (parts->service != "http" && parts->service != "https" && parts->service != "file") {
    return pelora::unexpected(error::kUnrecognizedScheme);
  }
  auto made = new_transfer();
  if (!made) return pelora::unexpected(made.error());
  auto& impl = **made;
  impl.url = url;
  impl.is_file = parts->service == "file";
  impl.cancel = cancel;
  if (impl.is_file && !names_regular_file(impl.url)) return pelora::unexpected(error::kFileNotFound);
  impl.follow_redirects = true;
  CURL* easy = impl.easy;
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent().c_str());
  if (auto started = impl.start(session.settings()); !started) {
    return pelora::unexpected(started.error());
  }
  return Response(std::move(*made));
}

// Opens a fresh session for each call, so the settings are loaded anew every time; the status and
// final URL come from the final response after redirects.
pelora::expected<FetchResult, ErrorCode> fetch(std::string_view url, const FetchOptions& options) {
  auto session = Session::open(options.agent);
  if (!session) return pelora::unexpected(session.error());
  auto response = open_url(*session, url, options.cancel);
  if (!response) return pelora::unexpected(response.error());
  auto body = response->read_to_end(options.max_body_bytes);
  if (!body) return pelora::unexpected(body.error());
  return FetchResult{response->status_code(), response->final_url(), std::move(*body)};
}

}  // namespace pelora::platform::internet
