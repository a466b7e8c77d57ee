// Log records of the audio folders through the media library's logger: texts
// with "%" conversions go through snprintf, texts with "{}" through fmt, both
// cut to the logger's 1024 characters.
#pragma once

#include "platform/mova_rtc/qlog_logger.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace audio {

enum LogLevel { kLogError = 1, kLogWarning = 2, kLogInfo = 3, kLogDetail = 4 };

template <class... Args>
void LogPrintf(int level, const char* file, int line, const char* function, const char* format,
               Args... args) {
  qlog::logger log(level, file, line, function);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(log.buffer(), qlog::detail::log_msg::kMaxText + 1, format, args...);
#pragma GCC diagnostic pop
}

template <class... Args>
void LogFmt(int level, const char* file, int line, const char* function,
            fmt::format_string<Args...> format, Args&&... args) {
  qlog::logger log(level, file, line, function);
  fmt::format_to_n(log.buffer(), qlog::detail::log_msg::kMaxText, format,
                   std::forward<Args>(args)...);
}

}  // namespace audio
