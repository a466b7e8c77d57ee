/*
 * Runs the helper child through StartProcess and checks the results. The child is copied from
 * PROCESS_TEST_CHILD into a folder whose name has a blank. The tests check Windows-style paths and
 * argument splitting, exit codes, closing of inherited descriptors, starts without waiting, PATH
 * search and error codes. The child reports through the file named in PROCESS_TEST_OUT. The last
 * test checks the elevation and SID overrides from elevation.h.
 */
#include "platform/process/process_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process/elevation.h"
#include "platform/process/testing/scoped_platform_root.h"

namespace pelora::platform::process {
namespace {

namespace fs = std::filesystem;

// Reads the child's report, one argument or "fd N" line per element.
std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ProcessStartTest : public ::testing::Test {
 protected:
  // root_ is constructed before SetUp, so the copy lands in a fresh scoped root that is removed
  // after each case.
  void SetUp() override {
    // A folder with a blank in its name, holding the child as "child".
    dir_ = root_.path() / "My Apps";
    fs::create_directories(dir_);
    fs::copy_file(PROCESS_TEST_CHILD, dir_ / "child");
    out_ = root_.path() / "out.txt";
  }
  // The child writes its report to out_ and exits with exit_code.
  StartOptions Options(bool wait, int exit_code) const {
    StartOptions options;
    options.wait = wait;
    options.extra_environment = {"PROCESS_TEST_OUT=" + out_.string(),
                                 "PROCESS_TEST_EXIT=" + std::to_string(exit_code)};
    return options;
  }
  testing::ScopedPlatformRoot root_;
  fs::path dir_;
  fs::path out_;
};

TEST_F(ProcessStartTest, RunsTheProgramWithWindowsArgumentsAndGivesItsExitCode) {
  // A Windows-style path: backslash separators and the ".exe" suffix.
  std::string path = dir_.string() + "\\child.exe";
  // Descriptor 3 or above is needed so that it falls into the closed range. If it reached the
  // child, an extra "fd N" line would appear in the report.
  const int inherited = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(inherited, 3);
  StartedProcess started;
  // The quoted first argument keeps the blank in "My Apps". The trailing d\"e splits to d"e.
  ASSERT_EQ(StartProcess("\"" + path + "\" a \"b c\" d\\\"e", Options(true, 7), &started),
            ERROR_SUCCESS);
  close(inherited);
  EXPECT_EQ(started.exit_code, 7u);
  // No descriptor of ours reached the child.
  EXPECT_EQ(Lines(out_), (std::vector<std::string>{path, "a", "b c", "d\"e"}));
}

TEST_F(ProcessStartTest, WithoutWaitingReturnsAtOnce) {
  StartedProcess started;
  // Without wait or caller_reaps, StartProgram reaps the child on a detached thread.
  ASSERT_EQ(StartProcess("\"" + (dir_ / "child").string() + "\" x", Options(false, 0), &started),
            ERROR_SUCCESS);
  EXPECT_GT(started.pid, 0);
  // Polls for up to 500 × 10 ms = 5 s. The child renames its finished report into place, so once
  // the file exists it is complete.
  for (int i = 0; i < 500 && !fs::exists(out_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Two lines: the program path and "x", with no descriptor lines.
  EXPECT_EQ(Lines(out_).size(), 2u);
}

TEST_F(ProcessStartTest, ProgramsAreFoundOnThePathAndMissingOnesAreReported) {
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // A bare "child.exe" has no separator, so it is found only through the search.
  setenv("PATH", (dir_.string() + ":" + old_path).c_str(), 1);
  StartedProcess started;
  EXPECT_EQ(StartProcess("child.exe /q", Options(true, 3), &started), ERROR_SUCCESS);
  EXPECT_EQ(started.exit_code, 3u);
  // PATH is restored before the failure checks so that they use the normal search path.
  setenv("PATH", old_path.c_str(), 1);
  // The path has a separator, and neither absent.exe nor absent exists.
  EXPECT_EQ(StartProcess("\"" + (dir_ / "absent.exe").string() + "\"", {}), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(StartProcess("nonexistent-program-name", {}), ERROR_FILE_NOT_FOUND);
  // An empty line splits to no arguments, which is rejected before any resolution.
  EXPECT_EQ(StartProcess("", {}), ERROR_INVALID_PARAMETER);
}

// The scoped root clears the identity variables, so each step below controls them itself.
TEST(Elevation, FollowsTheOverride) {
  testing::ScopedPlatformRoot root;
  setenv(kElevatedVariable, "0", 1);
  EXPECT_FALSE(IsElevated());
  // Not elevated and no SID variable gives the per-uid SID built from the effective uid.
  EXPECT_EQ(CurrentUserSid(), "S-1-5-21-0-0-0-" + std::to_string(geteuid()));
  setenv(kElevatedVariable, "1", 1);
  EXPECT_TRUE(IsElevated());
  EXPECT_EQ(CurrentUserSid(), kLocalSystemSid);
  // BecomeUser sets the SID variable, which takes precedence over the elevation-based choice.
  testing::ScopedPlatformRoot::BecomeUser("S-1-5-21-5-5-5-500");
  EXPECT_EQ(CurrentUserSid(), "S-1-5-21-5-5-5-500");
  unsetenv(kElevatedVariable);
  // With the override gone, elevation follows the effective uid. The SID variable is still set
  // here and is cleared by the destructor.
  EXPECT_EQ(IsElevated(), geteuid() == 0);
}

}  // namespace
}  // namespace pelora::platform::process
