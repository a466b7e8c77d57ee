// The updater's HTTPS POST: HTTP/1.0 over TLS, the body sent as it is, the
// reply read to its end and decoded as UTF-8 once. The HTTP status is not
// looked at: whatever body arrives is the reply.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelora::updater {

struct HttpPostOptions {
  std::string_view agent = "pelora_update";
  // Sent first when not empty, as "Content-Type: <type>\r\n".
  std::string_view content_type = "application/x-www-form-urlencoded";
  // Further header lines, each ending in "\r\n".
  std::string_view extra_headers{};
};

// A reply longer than this is no answer of the update server's.
inline constexpr std::size_t kMaxReplyBytes = 1u << 20;

// True when a reply was read; on failure `reply` keeps its content.
bool HttpPost(std::string_view url, std::string& reply, std::string_view body,
              const HttpPostOptions& options = {});

}  // namespace pelora::updater
