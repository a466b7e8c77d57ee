/*
 * Splits a URL into scheme, host, path with query, and port using libcurl's URL parser, returning
 * nullopt for anything it rejects. open_url uses the result to check the scheme before it starts a
 * transfer.
 */
#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "platform/internet/internet.h"

namespace pelora::platform::internet {
namespace {

// These deleters let unique_ptr release libcurl's URL handle and its returned strings on every
// return path.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// Returns one part of a parsed URL as an owned string, or nullopt when libcurl has no such part or
// the lookup fails.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  // An embedded NUL would cut the text short at c_str, so such URLs are rejected outright.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  // CURLU_NON_SUPPORT_SCHEME accepts schemes this libcurl build cannot fetch, so the scheme is
  // judged by the caller, not here.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.service = part(handle.get(), CURLUPART_SCHEME).value_or("");
  parts.host = part(handle.get(), CURLUPART_HOST).value_or("");
  // libcurl returns IPv6 hosts in brackets; "[::1]" becomes "::1", matching what send_request
  // expects before it adds brackets again.
  if (parts.host.size() > 2 && parts.host.front() == '[') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  parts.object = part(handle.get(), CURLUPART_PATH).value_or("");
  if (parts.object.empty()) parts.object.assign(1, '/');
  if (auto query = part(handle.get(), CURLUPART_QUERY)) {
    parts.object += '?';
    parts.object += *query;
  }
  // CURLU_DEFAULT_PORT yields the scheme's default when none is written, e.g. 443 for https; a
  // scheme without one leaves port at its default value.
  if (auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec != std::errc{} || ptr != port->data() + port->size() || value > 65535)
      return std::nullopt;
    parts.port = static_cast<std::uint16_t>(value);
  }
  // Only file: URLs may have an empty host.
  if (parts.service != "file" && parts.host.empty()) return std::nullopt;
  return parts;
}

}  // namespace pelora::platform::internet
