// The logger as a process sees it: its console output on standard error and
// what reaches the media library's log shipping. ctest runs every case in a
// process of its own, so each may install the process-wide logger once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mlog/logger.h"
#include "mlog/mask.h"
#include "mlog/qlog.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"

namespace {

// Redirects a file descriptor into a temporary file until `take`.
class Capture {
 public:
  explicit Capture(int fd) : fd_(fd), file_(std::tmpfile()) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    ::dup2(::fileno(file_), fd_);
  }
  ~Capture() {
    if (saved_ >= 0) take();
  }
  std::string take() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    std::fclose(file_);
    return text;
  }

 private:
  int fd_;
  std::FILE* file_;
  int saved_ = -1;
};

std::string kesto() {
  char buf[8192];
  mova_test_kesto_log(buf, sizeof buf);
  return buf;
}

mlog::Record record(mlog::Level level, std::optional<uint32_t> line, std::string_view target = "mlog") {
  return {level, target, line, "hello"};
}

TEST(FormatRecord, HeadHasLocalTimeOffsetHoursLevelTargetAndLine) {
  struct Case {
    const char* tz;
    mlog::Level level;
    std::optional<uint32_t> line;
    bool colour;
    const char* expected;
  };
  // 2026-12-13 14:45:01.123 UTC
  auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797173101123));
  const Case cases[] = {
      {"UTC-9", mlog::Level::Info, 84, false, "12-13 23:45:01.123 +09 [INFO] [mlog:84] hello\n"},
      {"UTC0", mlog::Level::Warn, 1, false, "12-13 14:45:01.123 +00 [WARN] [mlog:1] hello\n"},
      {"UTC+3", mlog::Level::Error, std::nullopt, false,
       "12-13 11:45:01.123 -03 [ERROR] [mlog:0] hello\n"},
      {"IST-5:30", mlog::Level::Trace, 7, false, "12-13 20:15:01.123 +05 [TRACE] [mlog:7] hello\n"},
      {"UTC0", mlog::Level::Error, 2, true,
       "\x1b[1;31m12-13 14:45:01.123 +00 [ERROR] [mlog:2]\x1b[0m hello\n"},
      {"UTC0", mlog::Level::Debug, 2, true,
       "\x1b[34m12-13 14:45:01.123 +00 [DEBUG] [mlog:2]\x1b[0m hello\n"},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(mlog::format_record(record(c.level, c.line), at, c.colour), c.expected) << c.tz;
  }
}

// What one start-up level does to each record level: written to the console,
// and the level it is shipped with (0: not shipped).
struct LevelCase {
  uint32_t init;
  uint32_t console_level;
  const char* console;    // levels that reach standard error, in order
  const char* forwarded;  // shipped records, one line each
};

class InitLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(InitLevel, FixesConsoleFilterAndForwardsInfoAndAbove) {
  const LevelCase& c = GetParam();
  ::setenv("PELORA_LOG_STYLE", "never", 1);
  ::unsetenv("PELORA_LOG");
  std::string out, err;
  {
    Capture o(STDOUT_FILENO);
    Capture e(STDERR_FILENO);
    mlog::init_log(c.init);
    mlog::init_log(c.init == 0 ? 5 : 0);  // a second start changes nothing
    MLOG_ERROR("a::b", "e");
    MLOG_WARN("a::b", "w");
    MLOG_INFO("a::b", "i");
    MLOG_DEBUG("a::b", "d");
    MLOG_TRACE("a::b", "t");
    err = e.take();
    out = o.take();
  }
  EXPECT_EQ(out, "init_log!!!\n");
  std::string levels;
  for (const char* name : {"[ERROR]", "[WARN]", "[INFO]", "[DEBUG]", "[TRACE]"})
    if (err.find(name) != std::string::npos) levels += name;
  EXPECT_EQ(levels, c.console) << err;
  EXPECT_EQ(mova_test_console_level(), c.console_level);
  // Shipped with the line of the logging statement, which differs per record.
  std::string shipped;
  for (size_t p = 0; p < kesto().size();) {
    std::string all = kesto();
    size_t nl = all.find('\n', p);
    std::string line = all.substr(p, nl - p);
    shipped += line.substr(0, 2) + line.substr(line.find("[a::b:")) + ";";
    p = nl + 1;
  }
  std::string normalised;
  for (size_t i = 0; i < shipped.size(); ++i) {
    // "[a::b:123]" -> "[a::b:N]"
    if (shipped.compare(i, 6, "[a::b:") == 0) {
      normalised += "[a::b:N]";
      i = shipped.find(']', i);
      continue;
    }
    normalised += shipped[i];
  }
  EXPECT_EQ(normalised, c.forwarded);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, InitLevel,
    ::testing::Values(LevelCase{0, 0, "", "1 [a::b:N] e;2 [a::b:N] w;3 [a::b:N] i;"},
                      LevelCase{1, 1, "[ERROR]", "1 [a::b:N] e;2 [a::b:N] w;3 [a::b:N] i;"},
                      LevelCase{3, 3, "[ERROR][WARN][INFO]",
                                "1 [a::b:N] e;2 [a::b:N] w;3 [a::b:N] i;"},
                      LevelCase{5, 4, "[ERROR][WARN][INFO][DEBUG][TRACE]",
                                "1 [a::b:N] e;2 [a::b:N] w;3 [a::b:N] i;"},
                      LevelCase{9, 4, "[ERROR][WARN][INFO][DEBUG][TRACE]",
                                "1 [a::b:N] e;2 [a::b:N] w;3 [a::b:N] i;"}),
    [](const auto& info) { return "init" + std::to_string(info.param.init); });

TEST(ModuleDirectives, NarrowOrWidenTheConsoleForOneModuleTree) {
  ::setenv("PELORA_LOG_STYLE", "never", 1);
  ::setenv("PELORA_LOG", "quiet=error,loud=warn,loud::inner=debug,info", 1);
  Capture e(STDERR_FILENO);
  {
    Capture o(STDOUT_FILENO);
    mlog::init_log(4);  // Debug; the bare "info" does not replace it
  }
  MLOG_WARN("quiet::sub", "hidden warn");
  MLOG_ERROR("quiet", "shown error");
  MLOG_DEBUG("quietly", "shown debug");  // not below "quiet"
  MLOG_DEBUG("loud::inner::x", "shown inner debug");
  MLOG_INFO("loud", "hidden info");
  std::string err = e.take();
  EXPECT_EQ(err.find("hidden"), std::string::npos) << err;
  EXPECT_NE(err.find("shown error"), std::string::npos) << err;
  EXPECT_NE(err.find("shown debug"), std::string::npos) << err;
  EXPECT_NE(err.find("shown inner debug"), std::string::npos) << err;
  EXPECT_NE(kesto().find("] hidden warn"), std::string::npos) << "warn still shipped";
}

}  // namespace

namespace {

TEST(Shipping, CountedTextWithLineZeroWhenAbsentAndTraceAsDebug) {
  mlog::qlog_write_to_kesto(mlog::LevelFilter::Info, {mlog::Level::Error, "t::u", std::nullopt, "m1"});
  mlog::qlog_write_to_kesto(mlog::LevelFilter::Info, {mlog::Level::Debug, "t::u", 3, "dropped"});
  mlog::qlog_write_to_kesto(mlog::LevelFilter::Trace, {mlog::Level::Trace, "t::u", 12, "m2"});
  EXPECT_EQ(kesto(), "1 0 [t::u:0] m1\n4 12 [t::u:12] m2\n");
  mlog::qlog_set_max_console_log_level(mlog::LevelFilter::Trace);
  EXPECT_EQ(mova_test_console_level(), 4u);
}

}  // namespace

namespace {

TEST(Secrets, AreMaskedBeforeAnyLineIsWrittenOrShipped) {
  struct Case {
    const char* message;
    const char* masked;
  };
  const Case cases[] = {
      {R"({"event":"JOIN","userToken":"u-secret","roomToken" : "r\"secret","txid":"0"})",
       R"({"event":"JOIN","userToken":"***","roomToken" : "***","txid":"0"})"},
      {"v=0\r\na=ice-ufrag:abcd\r\na=ice-pwd:0123456789abcdef\r\nm=audio",
       "v=0\r\na=ice-ufrag:abcd\r\na=ice-pwd:***\r\nm=audio"},
      {"Enrollment-Token: enr-42", "Enrollment-Token: ***"},
      {"{\"password\": \"hunter2\"}", "{\"password\": \"***\"}"},
      {"nothing secret, token count 3", "nothing secret, token count 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(mlog::mask_secrets(c.message), c.masked);

  ::setenv("PELORA_LOG_STYLE", "never", 1);
  Capture e(STDERR_FILENO);
  {
    Capture o(STDOUT_FILENO);
    mlog::init_log(3);
  }
  MLOG_INFO("orvo::orvo_client", R"(send {{"userToken":"u-secret"}})");
  std::string err = e.take();
  EXPECT_EQ(err.find("u-secret"), std::string::npos) << err;
  EXPECT_NE(err.find(R"("userToken":"***")"), std::string::npos) << err;
  EXPECT_EQ(kesto().find("u-secret"), std::string::npos);
}

}  // namespace
