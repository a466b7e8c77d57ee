// Log shipping of the model: records what it was sent, for the test control.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/mova_rtc/model.h"
#include "platform/mova_rtc/qlog_logger.h"

namespace {

// All shipped state sits behind the one mutex; console_level starts at 3, which the logger header
// lists as info, until qlog_set_max_console_log_level changes it.
struct Shipping {
  std::mutex mutex;
  std::string user_id;
  uint32_t console_level = 3;
  std::vector<std::string> records;
};

Shipping& shipping() {
  static Shipping* s = new Shipping;  // used by logging threads until the process ends
  return *s;
}

// Copies text into a caller buffer of cap bytes, cut to cap - 1 and always zero-terminated, and
// returns the full length so a caller can retry with a larger buffer; a null buffer or zero cap
// copies nothing, so passing a null buffer and 0 just asks for the size. For example, cap 4 and
// text "hello" writes "hel" and returns 5.
size_t copy_out(const std::string& text, char* buf, size_t cap) {
  if (buf && cap > 0) {
    size_t n = std::min(cap - 1, text.size());
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  return text.size();
}

}  // namespace

extern "C" {

int32_t qlog_set_user_id(const char* user_id) {
  auto& s = shipping();
  std::lock_guard lock(s.mutex);
  // A null id is stored as an empty string.
  s.user_id = user_id ? user_id : "";
  return 0;
}

int32_t qlog_set_max_console_log_level(uint32_t level) {
  auto& s = shipping();
  std::lock_guard lock(s.mutex);
  s.console_level = level;
  return 0;
}

int32_t qlog_write_to_kesto(uint32_t level, uint32_t line, const char* text, uint32_t text_len) {
  // The text is counted, not terminated: read exactly text_len bytes.
  std::string record = fmt::format("{} {} {}", level, line, std::string_view(text, text_len));
  auto& s = shipping();
  std::lock_guard lock(s.mutex);
  s.records.push_back(std::move(record));
  return 0;
}

size_t mova_test_kesto_log(char* buf, size_t cap) {
  auto& s = shipping();
  std::lock_guard lock(s.mutex);
  std::string all;
  // Records are joined one per line, each ending in a newline, in the order they were written.
  for (const auto& r : s.records) all += r + "\n";
  return copy_out(all, buf, cap);
}

uint32_t mova_test_console_level(void) {
  auto& s = shipping();
  std::lock_guard lock(s.mutex);
  return s.console_level;
}

size_t mova_test_user_id(char* buf, size_t cap) {
  auto& s = shipping();
  std::lock_guard lock(s.mutex);
  return copy_out(s.user_id, buf, cap);
}

}  // extern "C"

namespace qlog {
namespace detail {

log_msg::log_msg(int level, const char* file, int line, const char* function)
    : level_(level), line_(line), file_(file), function_(function), text_{} {}

log_msg::~log_msg() = default;

void log_msg::fmt_format(const char* text) {
  // Zeroing the whole buffer first keeps the text terminated whether or not the copy reaches
  // kMaxText.
  std::memset(text_, 0, sizeof text_);
  if (text) std::memcpy(text_, text, strnlen(text, kMaxText));
}

}  // namespace detail

logger::logger(int level, const char* file, int line, const char* function)
    : log_msg(level, file, line, function) {}

// The record goes to the log shipping with its place: "path function: text".
logger::~logger() {
  std::string record = fmt::format("{} {}: {}", file_ ? file_ : "", function_ ? function_ : "",
                                   std::string_view(text_, strnlen(text_, kMaxText)));
  qlog_write_to_kesto(static_cast<uint32_t>(level_), static_cast<uint32_t>(line_), record.data(),
                      static_cast<uint32_t>(record.size()));
}

}  // namespace qlog
