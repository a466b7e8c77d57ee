// MLogger: the core library's process-wide logger. Records are written as one
// line each to standard error, filtered by the level given at start-up and by
// the per-module directives of PELORA_LOG; records of level Info and above are
// also shipped through the media library's log shipping.
//
// Environment: PELORA_LOG holds comma-separated directives "target=level"
// (a target names itself and every module below it, "a::b" covers "a::b::c");
// a bare level is ignored, the start-up level is the default. PELORA_LOG_STYLE
// is "auto" (colour when standard error is a terminal), "always" or "never".
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "mlog/log.h"

namespace mlog {

// Clamps a level number of the flat interface: values above 5 mean Trace.
LevelFilter level_filter_from(uint32_t level);

// Installs MLogger with the given level, once per process; later calls do
// nothing. Writes "init_log!!!" to standard output.
void init_log(uint32_t level);

// The console line of one record at the given local time, without colour or
// with the ANSI style of its level.
std::string format_record(const Record& record, std::chrono::system_clock::time_point now,
                          bool colour);

class MLogger final : public Log {
 public:
  static std::unique_ptr<MLogger> create(LevelFilter level);

  bool enabled(const Metadata& metadata) const override;
  void log(const Record& record) override;
  void flush() override {}

 private:
  bool console_admits(const Metadata& metadata) const;

  LevelFilter default_level_ = LevelFilter::Off;
  std::vector<std::pair<std::string, LevelFilter>> directives_;  // longest target first
  bool colour_ = false;
  LevelFilter forwarding_ = LevelFilter::Info;
};

}  // namespace mlog
