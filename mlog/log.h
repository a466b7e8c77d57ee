// The process-wide logging facade of the core library: records with a level,
// a target (the module path of the logging code), a line and a message go to
// the one installed logger. The maximum level is checked before a record is
// formatted.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace mlog {

enum class Level : uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
enum class LevelFilter : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

constexpr bool admits(LevelFilter filter, Level level) {
  return static_cast<uint8_t>(level) <= static_cast<uint8_t>(filter);
}

struct Metadata {
  Level level;
  std::string_view target;
};

struct Record {
  Level level;
  std::string_view target;
  std::optional<uint32_t> line;
  std::string_view message;
};

class Log {
 public:
  virtual ~Log() = default;
  virtual bool enabled(const Metadata& metadata) const = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() = 0;
};

// Installs the process-wide logger; false when one is installed already (the
// given one is then discarded).
bool set_logger(std::unique_ptr<Log> logger);
void set_max_level(LevelFilter level);

namespace detail {
extern std::atomic<uint8_t> max_level;
bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::optional<uint32_t> line,
          std::string_view message);
}  // namespace detail

inline LevelFilter max_level() {
  return static_cast<LevelFilter>(detail::max_level.load(std::memory_order_relaxed));
}

}  // namespace mlog

#define MLOG(level, target, ...)                                                          \
  do {                                                                                    \
    if (::mlog::admits(::mlog::max_level(), level) && ::mlog::detail::enabled(level, target)) \
      ::mlog::detail::emit(level, target, __LINE__, ::fmt::format(__VA_ARGS__));         \
  } while (0)

#define MLOG_ERROR(target, ...) MLOG(::mlog::Level::Error, target, __VA_ARGS__)
#define MLOG_WARN(target, ...) MLOG(::mlog::Level::Warn, target, __VA_ARGS__)
#define MLOG_INFO(target, ...) MLOG(::mlog::Level::Info, target, __VA_ARGS__)
#define MLOG_DEBUG(target, ...) MLOG(::mlog::Level::Debug, target, __VA_ARGS__)
#define MLOG_TRACE(target, ...) MLOG(::mlog::Level::Trace, target, __VA_ARGS__)
