// Where the engine gets a page from. The default loader fetches file:,
// http: and https: URLs with redirects followed.
#pragma once

#include "platform/compat/expected.h"

#include <atomic>
#include <memory>
#include <string>

namespace pelora::web_engine {

struct FetchedPage {
  long status = 0;        // HTTP status; 0 for file:
  std::string final_url;  // after redirects
  std::string body;
};

enum class LoadError { kUnsupportedScheme, kFailed, kCancelled };

class PageLoader {
 public:
  virtual ~PageLoader() = default;
  // Blocks; `cancel` is polled while the transfer runs.
  virtual pelora::expected<FetchedPage, LoadError> Fetch(const std::string& url,
                                                         const std::atomic<bool>& cancel) = 0;
};

std::shared_ptr<PageLoader> DefaultPageLoader();

// The document title as the engine reads it: the text of the first
// <title> element with character references decoded, white space kept.
std::string ExtractTitle(const std::string& html);

}  // namespace pelora::web_engine
