// A logger for tests that keeps every record, installed once per test process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mlog/log.h"

namespace mlog::testing {

class CaptureLog final : public Log {
 public:
  // The process-wide capture; installs it on first use.
  static CaptureLog& get() {
    static CaptureLog* log = [] {
      auto owned = std::make_unique<CaptureLog>();
      CaptureLog* raw = owned.get();
      set_logger(std::move(owned));
      set_max_level(LevelFilter::Trace);
      return raw;
    }();
    return *log;
  }

  bool enabled(const Metadata&) const override { return true; }
  void log(const Record& r) override {
    static const char* names[] = {"", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(names[static_cast<int>(r.level)]) + " " + std::string(r.target) +
                     " " + std::string(r.message));
  }
  void flush() override {}

  // Every record so far as "LEVEL target message", and forgets them.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The lines logged since the last take.
inline std::vector<std::string> take_log() { return CaptureLog::get().take(); }

}  // namespace mlog::testing
