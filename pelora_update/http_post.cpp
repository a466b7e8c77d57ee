/*
 * Sends one POST over TLS as HTTP/1.0 through the platform internet layer and returns the whole
 * reply decoded as UTF-8. Any step that fails (URL parsing, session, request or reading) gives
 * false.
 */
#include "pelora_update/http_post.h"

#include "pelora_update/json_text.h"
#include "platform/internet/internet.h"

namespace pelora::updater {

bool HttpPost(std::string_view url, std::string& reply, std::string_view body,
              const HttpPostOptions& options) {
  namespace inet = platform::internet;
  const auto parts = inet::parse_url(url);
  if (!parts) return false;
  auto session = inet::Session::open(options.agent);
  if (!session) return false;
  std::string headers;
  if (!options.content_type.empty()) {
    // An empty content_type leaves out the Content-Type line, so `headers` may hold only
    // extra_headers, or nothing at all.
    headers = "Content-Type: " + std::string(options.content_type) + "\r\n";
  }
  headers += options.extra_headers;
  auto response = inet::send_request(*session, {.verb = "POST",
                                                .host = parts->host,
                                                .port = parts->port,
                                                .object = parts->object,
                                                .secure = true,
                                                .http_1_0 = true,
                                                .headers = headers,
                                                .body = body});
  if (!response) return false;
  // Reading is bounded by kMaxReplyBytes; when read_to_end gives no bytes, the call fails.
  auto bytes = response->read_to_end(kMaxReplyBytes);
  if (!bytes) return false;
  // `reply` is assigned only here, after every step has succeeded.
  reply = DecodeUtf8(*bytes);
  return true;
}

}  // namespace pelora::updater
