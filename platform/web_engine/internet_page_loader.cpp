// Page loading through the project's internet layer.
#include "platform/internet/internet.h"
#include "platform/web_engine/page_loader.h"

namespace pelora::web_engine {
namespace {

class InternetPageLoader final : public PageLoader {
 public:
  pelora::expected<FetchedPage, LoadError> Fetch(const std::string& url,
                                                 const std::atomic<bool>& cancel) override {
    // Only these three schemes reach the internet layer.
    const bool supported = url.starts_with("file:") || url.starts_with("http:") ||
                           url.starts_with("https:");
    if (!supported) return pelora::unexpected(LoadError::kUnsupportedScheme);
    // A cancel raised before the fetch starts skips the fetch.
    if (cancel) return pelora::unexpected(LoadError::kCancelled);
    auto result = platform::internet::fetch(url, {.cancel = &cancel});
    // Cancel is checked again after the fetch, so a cancel during it reports kCancelled even when
    // a result came back.
    if (cancel) return pelora::unexpected(LoadError::kCancelled);
    if (!result) return pelora::unexpected(LoadError::kFailed);
    // The fields go in FetchedPage order: status, final URL, then body.
    return FetchedPage{result->status, std::move(result->final_url), std::move(result->body)};
  }
};

}  // namespace

std::shared_ptr<PageLoader> DefaultPageLoader() {
  static const auto loader = std::make_shared<InternetPageLoader>();
  return loader;
}

}  // namespace pelora::web_engine
