/*
 * Renders a message for log lines, printing a binary payload as text only when it is valid UTF-8.
 */
#include "base_websocket/message.h"

#include <fmt/format.h>

#include "platform/unicode/utf8.h"

namespace base_websocket {

bool is_utf8(const std::string& bytes) { return pelora::unicode::is_utf8(bytes); }

std::string WebSocketMessage::display() const {
  switch (kind) {
    case Kind::Text:
      return payload;
    case Kind::Binary:
      if (is_utf8(payload)) return payload;
      // Three invalid bytes give "<binary data: 3 bytes>".
      return fmt::format("<binary data: {} bytes>", payload.size());
    case Kind::Close:
      break;
  }
  return "Closed";
}

}  // namespace base_websocket
