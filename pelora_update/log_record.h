// Log records for the log-collection service (kesto): flat JSON objects of
// text fields, posted over HTTPS.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pelora::updater {

// Orders field names by their UTF-16 code units, as the collector's records
// have always been ordered.
struct Utf16Less {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Inserting a name that is already present changes nothing (use emplace).
using LogRecord = std::map<std::string, std::string, Utf16Less>;

// The host of the log-collection URL, a setting of the build.
std::string_view LogCollectionHost();
// "https://" + host + "/_store"
std::string LogCollectionUrl();

// {"name": "value",...} in map order; names and values JSON-escaped.
std::string FormatLogRecord(const LogRecord& record);
bool SendLogRecord(const LogRecord& record);
// True when the record was posted and the reply read; the reply is not used.
bool PostLogJson(std::string_view json);

}  // namespace pelora::updater
