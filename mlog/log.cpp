#include "mlog/log.h"

namespace mlog {
namespace {

// Installed once and never freed: records may come from any thread until the
// process ends.
std::atomic<Log*> installed{nullptr};

}  // namespace

namespace detail {

std::atomic<uint8_t> max_level{0};

bool enabled(Level level, std::string_view target) {
  Log* l = installed.load(std::memory_order_acquire);
  return l && l->enabled({level, target});
}

void emit(Level level, std::string_view target, std::optional<uint32_t> line,
          std::string_view message) {
  if (Log* l = installed.load(std::memory_order_acquire)) l->log({level, target, line, message});
}

}  // namespace detail

bool set_logger(std::unique_ptr<Log> logger) {
  Log* expected = nullptr;
  if (!installed.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel))
    return false;
  logger.release();
  return true;
}

void set_max_level(LevelFilter level) {
  detail::max_level.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
}

}  // namespace mlog
