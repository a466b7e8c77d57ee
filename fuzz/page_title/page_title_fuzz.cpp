// Feeds arbitrary bytes to the engine's title reader as a page body, and as
// the text of a title element. It must neither crash nor take more than
// linear time, and:
//   - a decoded title is never longer than the page (every reference is at
//     least as long as what it stands for);
//   - a page that is UTF-8 gives a UTF-8 title (references decode to scalar
//     values, never to part of a sequence);
//   - a title element left open runs to the end of the page, so closing it
//     there changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/unicode/utf8.h"
#include "platform/web_engine/page_loader.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_title_close(std::string_view text) {
  for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 1)) {
    std::string lower(text.substr(at, 7));
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "</title") return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool utf8 = pelora::unicode::is_utf8(input);

  const std::string page(input);
  const std::string title = pelora::web_engine::ExtractTitle(page);
  check(title.size() <= size);
  check(!utf8 || pelora::unicode::is_utf8(title));

  const std::string open = "<title>" + page;
  const std::string text = pelora::web_engine::ExtractTitle(open);
  check(text.size() <= size);
  check(!utf8 || pelora::unicode::is_utf8(text));
  if (!has_title_close(input)) check(pelora::web_engine::ExtractTitle(open + "</title>") == text);
  return 0;
}
