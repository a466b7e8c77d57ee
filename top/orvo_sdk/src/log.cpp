/*
 * Builds one qlog logger at the caller's place for each record, then hands it fixed text unchanged
 * or fills its buffer from printf-style arguments.
 */
#include "top/orvo_sdk/src/log.h"

#include <cstdarg>
#include <cstdio>

namespace orvo_sdk::log {

void WriteText(int level, const Place& place, const char* text) {
  qlog::logger logger(level, place.file, place.line, place.function);
  logger.fmt_format(text);
}

void WritePrintf(int level, const Place& place, const char* format, ...) {
  qlog::logger logger(level, place.file, place.line, place.function);
  va_list args;
  va_start(args, format);
  // The buffer holds the text and its terminator.
  std::vsnprintf(logger.buffer(), qlog::detail::log_msg::kMaxText + 1, format, args);
  va_end(args);
}

}  // namespace orvo_sdk::log
