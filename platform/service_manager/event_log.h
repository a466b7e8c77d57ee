// The event log: records that event sources report, kept in the platform
// store and readable back in order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::platform::event_log {

inline constexpr std::uint16_t EVENTLOG_SUCCESS = 0x0000;
inline constexpr std::uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr std::uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr std::uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;

class EventSource {
 public:
  bool is_open() const { return !source_.empty(); }
  const std::string& source() const { return source_; }
  friend EventSource RegisterEventSource(const char* server, std::string_view source_name);
  friend void DeregisterEventSource(EventSource& source);

 private:
  std::string source_;
};

// `server` null: the local machine (the only one). A closed source when the
// name is empty, a server is named, or the store cannot be opened.
EventSource RegisterEventSource(const char* server, std::string_view source_name);
void DeregisterEventSource(EventSource& source);

// `user_sid` may be null. false when the source is closed or the store fails.
bool ReportEvent(const EventSource& source, std::uint16_t type, std::uint16_t category,
                 std::uint32_t event_id, const char* user_sid, std::span<const std::string> strings,
                 std::span<const std::uint8_t> data);

struct EventRecord {
  std::uint64_t record_number = 0;
  std::string source;
  std::uint16_t type = 0;
  std::uint16_t category = 0;
  std::uint32_t event_id = 0;
  std::string user_sid;
  std::vector<std::string> strings;
  std::vector<std::uint8_t> data;
  std::int64_t time_written = 0;  // seconds since 1970-01-01 UTC
};

// Every record, oldest first.
std::vector<EventRecord> ReadEventLog();

}  // namespace pelora::platform::event_log
