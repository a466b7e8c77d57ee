/*
 * Adapts the logger's levels and records to the media library's numeric logging calls, and sends
 * Trace as 4, the same number as Debug.
 */
#include "mlog/qlog.h"

#include "platform/mova_rtc/mova_rtc.h"

namespace mlog {

void qlog_set_max_console_log_level(LevelFilter level) {
  uint32_t value = level == LevelFilter::Trace ? 4 : static_cast<uint32_t>(level);
  ::qlog_set_max_console_log_level(value);
}

void qlog_write_to_kesto(LevelFilter forwarding, const Record& record) {
  if (!admits(forwarding, record.level)) return;
  uint32_t line = record.line.value_or(0);
  std::string text = fmt::format("[{}:{}] {}", record.target, line, record.message);
  uint32_t level = record.level == Level::Trace ? 4 : static_cast<uint32_t>(record.level);
  ::qlog_write_to_kesto(level, line, text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace mlog
