// One received text frame, classified: a reply to a request, else a server
// event, else the server's PING. The text is parsed once; the three readings
// are tried in that order on the same buffered value.
//
//   auto frame = OrvoR::from_text(text);
//   if (!frame) { /* log "[Unkown message] " + mask_tokens(text), drop */ }
//   else if (auto* reply = std::get_if<OrvoResp>(&frame->value)) { ... }
#pragma once

#include <string_view>
#include <variant>

#include "orvo/data/event.h"
#include "orvo/data/resp.h"
#include "orvo/json/read_error.h"
#include "platform/compat/expected.h"

namespace orvo::data {

// The error of a frame that is valid JSON but none of the three messages.
inline constexpr std::string_view kNoMatch =
    "data did not match any variant of untagged enum OrvoR";

struct OrvoR {
  std::variant<OrvoResp, OrvoEvents, OrvoInternalEvents> value;

  // Fails with the JSON reader's error (with its place), with kNoMatch (no
  // place), or with "trailing characters" when anything but space, tab,
  // line feed or carriage return follows a classified value.
  static pelora::expected<OrvoR, json::ReadError> from_text(std::string_view text);

  friend bool operator==(const OrvoR&, const OrvoR&) = default;
};

}  // namespace orvo::data
