/*
 * Holds the process's logging settings behind one mutex and lets only the first ConfigureLogging
 * replace the defaults. Each accepted record is formatted as optional timestamp and thread id,
 * then severity and text, and written to stderr and the sinks.
 */
#include "platform/desktop_capture/logging.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace webrtc {
namespace {

struct Logging {
  std::mutex m;
  bool configured = false;
  LogSettings settings;
};

Logging& logging() {
  static Logging* l = new Logging;  // capture threads may log during teardown
  return *l;
}

const char* severity_name(LoggingSeverity s) {
  switch (s) {
    case LS_VERBOSE: return "VERBOSE";
    case LS_INFO: return "INFO";
    case LS_WARNING: return "WARNING";
    case LS_ERROR: return "ERROR";
    case LS_NONE: break;
  }
  // Values outside the enumerators also fall through to NONE.
  return "NONE";
}

}  // namespace

bool ConfigureLogging(const LogSettings& settings) {
  auto& l = logging();
  std::lock_guard lock(l.m);
  if (l.configured) return false;
  l.configured = true;
  l.settings = settings;
  return true;
}

LogSettings CurrentLogSettings() {
  auto& l = logging();
  std::lock_guard lock(l.m);
  return l.settings;
}

void LogMessage(LoggingSeverity severity, std::string_view text) {
  auto& l = logging();
  std::lock_guard lock(l.m);
  const LogSettings& s = l.settings;
  // Severities compare as numbers, so with min_severity LS_INFO an LS_VERBOSE record is dropped;
  // LS_NONE is never written.
  if (severity == LS_NONE || severity < s.min_severity) return;
  std::string line;
  if (s.timestamps) {
    // Steady-clock milliseconds, not wall-clock time.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    line += "[" + std::to_string(ms) + "] ";
  }
  if (s.thread_ids) line += "[" + std::to_string(gettid()) + "] ";
  line += "(";
  line += severity_name(severity);
  line += ") ";
  line += text;
  line += '\n';
  if (s.log_to_stderr) std::fwrite(line.data(), 1, line.size(), stderr);
  // Sinks run while the lock is held, so records never interleave. A sink must not call
  // LogMessage, since std::mutex is not recursive.
  for (LogSink* sink : s.sinks) sink->OnLogMessage(line);
}

}  // namespace webrtc
