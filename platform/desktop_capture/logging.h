// The kit's logging. Only the process's first configuration takes effect;
// later ones change nothing, as the kit's own settings work.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webrtc {

enum LoggingSeverity { LS_VERBOSE = 0, LS_INFO = 1, LS_WARNING = 2, LS_ERROR = 3, LS_NONE = 4 };

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void OnLogMessage(const std::string& message) = 0;
};

struct LogSettings {
  LoggingSeverity min_severity = LS_INFO;
  LoggingSeverity debug_output_severity = LS_INFO;
  bool timestamps = true;
  bool thread_ids = true;
  bool thread_context_tags = true;
  bool log_to_stderr = true;
  std::vector<LogSink*> sinks;
};

// True when these became the settings (the first call of the process).
bool ConfigureLogging(const LogSettings& settings);
// The settings in force: the first configuration's, or the defaults.
LogSettings CurrentLogSettings();

// Writes one record for the kit's capturers, if its severity is logged.
void LogMessage(LoggingSeverity severity, std::string_view text);

}  // namespace webrtc
