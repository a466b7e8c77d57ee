// Log records of the SDK, through the media library's logger. Each call site
// names its own place (source path, line, function) as the records are to
// show it, rather than the compiler's file name.
#pragma once

#include "platform/mova_rtc/qlog_logger.h"

#include <fmt/format.h>

#include <utility>

namespace orvo_sdk::log {

enum Level : int { kError = 1, kWarning = 2, kInfo = 3, kDetail = 4 };

struct Place {
  const char* file;
  int line;
  const char* function;
};

// A text with fmt arguments, cut to the record's 1024 bytes.
template <class... Args>
void Write(int level, const Place& place, fmt::format_string<Args...> format, Args&&... args) {
  qlog::logger logger(level, place.file, place.line, place.function);
  fmt::format_to_n(logger.buffer(), qlog::detail::log_msg::kMaxText, format,
                   std::forward<Args>(args)...);
}

// A fixed text, written as it stands (braces included).
void WriteText(int level, const Place& place, const char* text);

// A text with printf conversions, for the messages written with "%" forms.
void WritePrintf(int level, const Place& place, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace orvo_sdk::log
