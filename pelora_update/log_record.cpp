/*
 * Orders keys by UTF-16 code units, formats a record's name and value pairs as one JSON object,
 * and posts it to a collector whose host is fixed when the program is built. The HTTP status and
 * the reply are both ignored, so the result tells only whether some reply arrived.
 */
#include "pelora_update/log_record.h"

#include <algorithm>

#include "pelora_update/http_post.h"
#include "pelora_update/json_text.h"
#include "platform/registry/reg_sz.h"

#ifndef PELORA_LOG_HOST
#error "PELORA_LOG_HOST names the log collector's host"
#endif

namespace pelora::updater {

// UTF-16 order can differ from byte order: characters beyond U+FFFF sort before U+E000 to U+FFFF
// here. Both texts are converted on every comparison.
bool Utf16Less::operator()(std::string_view a, std::string_view b) const {
  const std::u16string ua = platform::registry::ToUtf16(a);
  const std::u16string ub = platform::registry::ToUtf16(b);
  return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

std::string_view LogCollectionHost() { return PELORA_LOG_HOST; }

std::string LogCollectionUrl() { return "https://" + std::string(LogCollectionHost()) + "/_store"; }

std::string FormatLogRecord(const LogRecord& record) {
  std::string json = "{";
  for (const auto& [name, value] : record) {
    // A comma goes before every pair except the first, and an empty record gives "{}".
    if (json.size() > 1) json += ",";
    json += "\"" + JsonEscape(name) + "\": \"" + JsonEscape(value) + "\"";
  }
  return json + "}";
}

bool SendLogRecord(const LogRecord& record) { return PostLogJson(FormatLogRecord(record)); }

bool PostLogJson(std::string_view json) {
  std::string reply;
  // The empty content type makes HttpPost send no Content-Type line. The reply is read but then
  // thrown away.
  return HttpPost(LogCollectionUrl(), reply, json, {.agent = "PeloraSetup", .content_type = ""});
}

}  // namespace pelora::updater
