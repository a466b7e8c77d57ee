// The media library's logger, used as a short-lived local: construct it with
// the statement's level and place, give the text, and the destructor ships the
// record. Levels: 1 error, 2 warning, 3 info, 4 detail.
//
//   qlog::logger log(1, "top/x/src/y", __LINE__, "Make");
//   fmt::format_to_n(log.buffer(), qlog::detail::log_msg::kMaxText, "failed: {}", code);
#pragma once

#include <cstddef>

namespace qlog {
namespace detail {

class log_msg {
 public:
  // The most text a record keeps; the buffer holds more, so that text
  // formatted into it without a terminator still ends in a zero byte.
  static constexpr std::size_t kMaxText = 1024;

  // Sets the record's text (cut to kMaxText bytes).
  void fmt_format(const char* text);
  // kMaxText + 1 or more zero-filled bytes for the caller to format into.
  char* buffer() { return text_; }

 protected:
  log_msg(int level, const char* file, int line, const char* function);
  ~log_msg();
  log_msg(const log_msg&) = delete;
  log_msg& operator=(const log_msg&) = delete;

  int level_;
  int line_;
  const char* file_;
  const char* function_;
  char text_[kMaxText + 8];
};

}  // namespace detail

class logger : public detail::log_msg {
 public:
  logger(int level, const char* file, int line, const char* function);
  ~logger();
};

}  // namespace qlog
