/*
 * Implements the core library's logger, which writes to standard error filtered by per-target
 * directives from PELORA_LOG and also forwards each record through qlog with a fixed Info filter.
 * Every message is masked before either sink sees it. init_log builds the logger once and installs
 * it through set_logger. It then raises the global maximum level to at least Info, so records
 * meant only for forwarding still pass the MLOG macro's first check and get formatted.
 */
#include "mlog/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "mlog/mask.h"
#include "mlog/qlog.h"

namespace mlog {
namespace {

constexpr std::string_view kTarget = "mlog";

// Compares case-insensitively against the six names; an unknown name gives nullopt, and the caller
// then drops the directive.
std::optional<LevelFilter> parse_level(std::string_view text) {
  static const std::pair<std::string_view, LevelFilter> names[] = {
      {"off", LevelFilter::Off},     {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info},   {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace}};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [name, level] : names)
    if (lower == name) return level;
  return std::nullopt;
}

// Builds target=level pairs from the comma-separated items of PELORA_LOG, dropping items with no
// '=' or an unknown level. The stable sort puts longer targets first and keeps equal lengths in
// their original order. console_admits takes the first covering one, so the most specific target
// wins: with "net=warn,net::tls=trace", net::tls::x gets trace.
std::vector<std::pair<std::string, LevelFilter>> read_directives() {
  std::vector<std::pair<std::string, LevelFilter>> out;
  const char* env = std::getenv("PELORA_LOG");
  std::string_view rest = env ? env : "";
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;  // a bare level: the start-up level wins
    if (auto level = parse_level(item.substr(eq + 1)))
      out.emplace_back(std::string(item.substr(0, eq)), *level);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return out;
}

// "always" and "never" force the choice. Any other value, or none, gives colour only when standard
// error is a terminal and TERM is not "dumb".
bool colour_wanted() {
  const char* style = std::getenv("PELORA_LOG_STYLE");
  std::string_view s = style ? style : "auto";
  if (s == "always") return true;
  if (s == "never") return false;
  const char* term = std::getenv("TERM");
  return ::isatty(STDERR_FILENO) == 1 && !(term && std::string_view(term) == "dumb");
}

// Matches on whole path segments: "net" covers "net" and "net::tls" but not "network".
bool covers(std::string_view directive, std::string_view target) {
  if (target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

// Retries on EINTR and continues after partial writes; it stops silently on any other error or on
// a zero return.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Indexed by the Level value, 1 to 5; slot 0 is an empty placeholder.
const char* level_name(Level level) {
  static const char* names[] = {"", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  return names[static_cast<int>(level)];
}

const char* level_style(Level level) {
  static const char* styles[] = {"", "\x1b[1;31m", "\x1b[33m", "\x1b[32m", "\x1b[34m",
                                 "\x1b[36m"};
  return styles[static_cast<int>(level)];
}

}  // namespace

// Values above 5 clamp to Trace, and 0 is Off.
LevelFilter level_filter_from(uint32_t level) {
  return static_cast<LevelFilter>(std::min<uint32_t>(level, 5));
}

// Negative milliseconds, from times before the epoch, are wrapped, so -1 becomes 999. The offset
// prints only its sign and whole hours, so tm_gmtoff -19800 shows "-05". A record without a line
// prints 0. With colour, the level style wraps only the head.
std::string format_record(const Record& record, std::chrono::system_clock::time_point now,
                          bool colour) {
  using namespace std::chrono;
  std::time_t seconds = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (millis < 0) millis += 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  long offset = local.tm_gmtoff;
  std::string head = fmt::format(
      "{:02}-{:02} {:02}:{:02}:{:02}.{:03} {}{:02} [{}] [{}:{}]", local.tm_mon + 1, local.tm_mday,
      local.tm_hour, local.tm_min, local.tm_sec, millis, offset < 0 ? '-' : '+',
      std::labs(offset) / 3600, level_name(record.level), record.target, record.line.value_or(0));
  if (colour) return fmt::format("{}{}\x1b[0m {}\n", level_style(record.level), head, record.message);
  return fmt::format("{} {}\n", head, record.message);
}

// The qlog console level takes the start-up level, while forwarding is fixed at Info.
std::unique_ptr<MLogger> MLogger::create(LevelFilter level) {
  qlog_set_max_console_log_level(level);
  auto logger = std::unique_ptr<MLogger>(new MLogger);
  logger->directives_ = read_directives();
  logger->default_level_ = level;
  logger->colour_ = colour_wanted();
  logger->forwarding_ = LevelFilter::Info;
  return logger;
}

// The first covering directive decides, even when it refuses; the default level applies only when
// no directive covers the target.
bool MLogger::console_admits(const Metadata& metadata) const {
  for (const auto& [target, level] : directives_)
    if (covers(target, metadata.target)) return admits(level, metadata.level);
  return admits(default_level_, metadata.level);
}

// True when either sink would take the record, so a record the console drops can still be
// forwarded.
bool MLogger::enabled(const Metadata& metadata) const {
  return console_admits(metadata) || admits(forwarding_, metadata.level);
}

// safe.message views the masked string, so masked must outlive both writes below.
void MLogger::log(const Record& record) {
  // Secrets never reach a line, neither on the console nor in the shipped logs.
  const std::string masked = mask_secrets(record.message);
  Record safe = record;
  safe.message = masked;
  if (console_admits({safe.level, safe.target}))
    write_all(STDERR_FILENO, format_record(safe, std::chrono::system_clock::now(), colour_));
  qlog_write_to_kesto(forwarding_, safe);
}

// call_once makes every later call do nothing, even one with a different level. If another logger
// is already installed, the warning goes to standard error and to that logger, and the maximum
// level is left unchanged.
void init_log(uint32_t level) {
  static std::once_flag once;
  std::call_once(once, [level] {
    write_all(STDOUT_FILENO, "init_log!!!\n");
    LevelFilter filter = level_filter_from(level);
    if (!set_logger(MLogger::create(filter))) {
      const char* text = "attempted to set a logger after the logging system was already initialized";
      write_all(STDERR_FILENO, std::string(text) + "\n");
      MLOG_WARN(kTarget, "{}", text);
      return;
    }
    // Never below Info, so Info records still reach forwarding when the console level is lower.
    set_max_level(std::max(filter, LevelFilter::Info));
  });
}

}  // namespace mlog
