// Feeds arbitrary bytes to the engine's title reader as a page body: it
// must neither crash nor take more than linear time, and a decoded title is
// never longer than the page (every reference is at least as long as what it
// stands for).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/web_engine/page_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html(reinterpret_cast<const char*>(data), size);
  if (pelora::web_engine::ExtractTitle(html).size() > size) std::abort();
  return 0;
}
