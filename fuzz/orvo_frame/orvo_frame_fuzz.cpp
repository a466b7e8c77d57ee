// Whole received frames through the classification, and arbitrary texts
// through the request writer:
//   - a frame that classifies classifies the same with whitespace after it,
//     and fails with "trailing characters" with a letter after it;
//   - the debug text of every reply content and the masking of the frame
//     never fail, and masking twice changes nothing more;
//   - a request whose texts are the input writes one JSON value whose
//     members read back byte for byte (when the input is UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvo/data/frame.h"
#include "orvo/data/label.h"
#include "orvo/data/request.h"
#include "orvo/debug/mask.h"
#include "orvo/debug/records.h"
#include "orvo/json/value.h"
#include "platform/unicode/utf8.h"

namespace {

using namespace orvo;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void classify(std::string_view text) {
  auto frame = data::OrvoR::from_text(text);
  std::string masked = debug::mask_tokens(text);
  check(debug::mask_tokens(masked) == masked);
  if (!frame) {
    (void)frame.error().to_string();
    return;
  }
  if (const auto* reply = std::get_if<data::OrvoResp>(&frame->value))
    check(!debug::debug_text(reply->content).empty());

  std::string spaced(text);
  spaced += " \r\n\t";
  auto again = data::OrvoR::from_text(spaced);
  check(again && *again == *frame);

  std::string trailing(text);
  trailing += 'x';
  auto bad = data::OrvoR::from_text(trailing);
  check(!bad && bad.error().message == "trailing characters");
}

void write(std::string_view input) {
  std::string text(input);
  data::Label label{text, text, data::DeviceType::Windows, std::nullopt};
  data::OrvoReq join(data::req::Join{text, label.to_json()}, text, text, text);
  std::string frame = join.to_json();
  auto doc = json::Document::parse_complete(frame);
  if (!pelora::unicode::is_utf8(input)) return;  // raw bytes are passed through unchecked
  check(doc.has_value());
  std::size_t members = 0;
  for (json::Member m : doc->root().members()) {
    ++members;
    if (m.key == "event") {
      check(m.value.as_string() == "JOIN");
    } else if (m.key == "label") {
      auto back = data::Label::parse(m.value.as_string());
      check(back && *back == label);
    } else {
      check(m.value.as_string() == input);
    }
  }
  check(members == (input.empty() ? 4u : 6u));  // empty session texts are left out
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  classify(text);
  write(text);
  return 0;
}
