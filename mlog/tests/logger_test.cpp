// The logger as a process sees it: its console output on standard error and
// what reaches the media library's log shipping. The logger is installed once
// per process, so each case that starts it does so in a child process of its
// own and hands back what it saw; the test binary's own process never starts
// it, and its cases pass in any order within one process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// What a child process saw while it ran `body`: its standard output and
// error, the console level and the shipped lines the media library got.
struct Seen {
  std::string out, err, kesto;
  uint32_t console_level = 0;
};

void put(int fd, const std::string& text) {
  const uint64_t n = text.size();
  if (::write(fd, &n, sizeof n) != sizeof n) ::_exit(2);
  for (size_t done = 0; done < text.size();) {
    auto w = ::write(fd, text.data() + done, text.size() - done);
    if (w <= 0) ::_exit(2);
    done += static_cast<size_t>(w);
  }
}

bool get(const std::string& all, size_t& at, std::string& text) {
  uint64_t n = 0;
  if (all.size() - at < sizeof n) return false;
  std::memcpy(&n, all.data() + at, sizeof n);
  at += sizeof n;
  if (all.size() - at < n) return false;
  text = all.substr(at, n);
  at += n;
  return true;
}

// Runs `body` in a forked child with standard output and error captured.
Seen in_child(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out, err;
    {
      Capture o(STDOUT_FILENO);
      Capture e(STDERR_FILENO);
      body();
      err = e.take();
      out = o.take();
    }
    put(fds[1], out);
    put(fds[1], err);
    put(fds[1], kesto());
    put(fds[1], std::to_string(mova_test_console_level()));
    ::_exit(0);  // no test harness or leak check of the parent's state in the child
  }
  ::close(fds[1]);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  Seen seen;
  size_t at = 0;
  std::string level;
  EXPECT_TRUE(get(all, at, seen.out) && get(all, at, seen.err) && get(all, at, seen.kesto) &&
              get(all, at, level))
      << "the child's report is cut short";
  seen.console_level = level.empty() ? 0 : static_cast<uint32_t>(std::stoul(level));
  return seen;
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
  const Seen seen = in_child([&] {
    mlog::init_log(c.init);
    mlog::init_log(c.init == 0 ? 5 : 0);  // a second start changes nothing
    MLOG_ERROR("a::b", "e");
    MLOG_WARN("a::b", "w");
    MLOG_INFO("a::b", "i");
    MLOG_DEBUG("a::b", "d");
    MLOG_TRACE("a::b", "t");
  });
  EXPECT_EQ(seen.out, "init_log!!!\n");
  std::string levels;
  for (const char* name : {"[ERROR]", "[WARN]", "[INFO]", "[DEBUG]", "[TRACE]"})
    if (seen.err.find(name) != std::string::npos) levels += name;
  EXPECT_EQ(levels, c.console) << seen.err;
  EXPECT_EQ(seen.console_level, c.console_level);
  // Shipped with the line of the logging statement, which differs per record.
  std::string shipped;
  const std::string& all = seen.kesto;
  for (size_t p = 0; p < all.size();) {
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
  const Seen seen = in_child([] {
    mlog::init_log(4);  // Debug; the bare "info" does not replace it
    MLOG_WARN("quiet::sub", "hidden warn");
    MLOG_ERROR("quiet", "shown error");
    MLOG_DEBUG("quietly", "shown debug");  // not below "quiet"
    MLOG_DEBUG("loud::inner::x", "shown inner debug");
    MLOG_INFO("loud", "hidden info");
  });
  ::unsetenv("PELORA_LOG");
  const std::string& err = seen.err;
  EXPECT_EQ(err.find("hidden"), std::string::npos) << err;
  EXPECT_NE(err.find("shown error"), std::string::npos) << err;
  EXPECT_NE(err.find("shown debug"), std::string::npos) << err;
  EXPECT_NE(err.find("shown inner debug"), std::string::npos) << err;
  EXPECT_NE(seen.kesto.find("] hidden warn"), std::string::npos) << "warn still shipped";
}

}  // namespace

namespace {

TEST(Shipping, CountedTextWithLineZeroWhenAbsentAndTraceAsDebug) {
  mova_test_reset();  // the shipped lines of earlier cases
  mlog::qlog_write_to_kesto(mlog::LevelFilter::Info, {mlog::Level::Error, "t::u", std::nullopt, "m1"});
  mlog::qlog_write_to_kesto(mlog::LevelFilter::Info, {mlog::Level::Debug, "t::u", 3, "dropped"});
  mlog::qlog_write_to_kesto(mlog::LevelFilter::Trace, {mlog::Level::Trace, "t::u", 12, "m2"});
  EXPECT_EQ(kesto(), "1 0 [t::u:0] m1\n4 12 [t::u:12] m2\n");
  mlog::qlog_set_max_console_log_level(mlog::LevelFilter::Trace);
  EXPECT_EQ(mova_test_console_level(), 4u);
  mova_test_reset();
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
  ::unsetenv("PELORA_LOG");
  const Seen seen = in_child([] {
    mlog::init_log(3);
    MLOG_INFO("orvo::orvo_client", R"(send {{"userToken":"u-secret"}})");
  });
  EXPECT_EQ(seen.err.find("u-secret"), std::string::npos) << seen.err;
  EXPECT_NE(seen.err.find(R"("userToken":"***")"), std::string::npos) << seen.err;
  EXPECT_NE(seen.kesto.find(R"("userToken":"***")"), std::string::npos) << seen.kesto;
  EXPECT_EQ(seen.kesto.find("u-secret"), std::string::npos);
}

}  // namespace
