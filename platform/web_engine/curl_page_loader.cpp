// Page loading through libcurl.
#include "platform/web_engine/page_loader.h"

#include <curl/curl.h>

#include <mutex>

namespace pelora::web_engine {
namespace {

// Passed as CURLOPT_MAXFILESIZE_LARGE; a transfer that curl ends over its size is reported as
// kFailed.
constexpr curl_off_t kMaxBody = 64 * 1024 * 1024;

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // Returning less than size * count would make curl abort the transfer, so every chunk is
  // accepted.
  return size * count;
}

int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which is mapped to
  // kCancelled below.
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

class CurlPageLoader final : public PageLoader {
 public:
  CurlPageLoader() {
    static std::once_flag once;
    // curl_global_init runs once per process, however many loaders are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  pelora::expected<FetchedPage, LoadError> Fetch(const std::string& url,
                                                 const std::atomic<bool>& cancel) override {
    // Other schemes are refused before a handle exists, and CURLOPT_PROTOCOLS_STR refuses them
    // again inside curl.
    const bool supported = url.starts_with("file:") || url.starts_with("http:") ||
                           url.starts_with("https:");
    if (!supported) return pelora::unexpected(LoadError::kUnsupportedScheme);
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return pelora::unexpected(LoadError::kFailed);
    FetchedPage page;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "file,http,https");
    // A web page may not redirect to the local file system.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, kMaxBody);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    // Keeps curl from using signals for its timeouts, which a program with several threads needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page.body);
    // curl calls the transfer-info callback, and so the cancellation check, only with progress
    // turned on.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_cancel);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancel);
    const CURLcode rc = curl_easy_perform(curl);
    char* effective = nullptr;
    // The effective URL belongs to the handle, so it is copied before curl_easy_cleanup. It and
    // the status are read even after a failed transfer.
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    page.final_url = effective != nullptr ? effective : url;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &page.status);
    curl_easy_cleanup(curl);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return pelora::unexpected(LoadError::kCancelled);
    if (rc != CURLE_OK) return pelora::unexpected(LoadError::kFailed);
    return page;
  }
};

}  // namespace

std::shared_ptr<PageLoader> DefaultPageLoader() {
  // One loader serves every caller.
  static const auto loader = std::make_shared<CurlPageLoader>();
  return loader;
}

}  // namespace pelora::web_engine
