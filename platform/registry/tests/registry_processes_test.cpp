// Several processes on one store: every reader sees a whole value, and a
// writer killed mid-write leaves a whole value behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/testing/scoped_platform_root.h"
#include "platform/registry/registry.h"

// environ is passed to posix_spawn so each writer runs with the same environment as the test.
extern char** environ;

namespace pelora::platform::registry {
namespace {

// Starts a writer without waiting for it. posix_spawn copies the arguments into the new process,
// so the local strings only need to live through the call. A spawn failure is recorded as a test
// failure.
pid_t SpawnWriter(const std::string& name, std::size_t size, unsigned long count) {
  const std::string size_text = std::to_string(size);
  const std::string count_text = std::to_string(count);
  std::vector<char*> argv{const_cast<char*>(REGISTRY_TEST_WRITER), const_cast<char*>(name.c_str()),
                          const_cast<char*>(size_text.c_str()),
                          const_cast<char*>(count_text.c_str()), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, REGISTRY_TEST_WRITER, nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// A normal exit yields its exit status, death by a signal yields 128 plus the signal number, and a
// failed wait yields -1.
int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// True when the value is absent or SIZE bytes of one letter.
bool Whole(const std::string& name, std::size_t size) {
  // A missing key or value counts as whole, since no writer may have written yet. Any other error,
  // a wrong length or mixed letters means the read saw parts of two writes.
  Key key;
  if (OpenKey(Hive::kLocalMachine, "Software\\Race", KEY_READ, key) != ERROR_SUCCESS) return true;
  ValueType type = REG_NONE;
  std::vector<std::uint8_t> data;
  const Win32Error e = GetValue(key, name, type, data);
  if (e == ERROR_FILE_NOT_FOUND) return true;
  if (e != ERROR_SUCCESS || data.size() != size) return false;
  return std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; });
}

// Three writers each write 150 values of 64 KiB, alternating A and B, under one name, while this
// process reads that name 200 times.
TEST(RegistryProcesses, ConcurrentWritersNeverTearAValue) {
  testing::ScopedPlatformRoot root;
  constexpr std::size_t kSize = 64 * 1024;
  std::vector<pid_t> writers;
  for (int i = 0; i < 3; ++i) writers.push_back(SpawnWriter("shared", kSize, 150));
  int torn = 0;
  for (int i = 0; i < 200; ++i) torn += Whole("shared", kSize) ? 0 : 1;
  for (const pid_t pid : writers) EXPECT_EQ(ExitCode(pid), 0) << "a writer saw a failed write";
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(Whole("shared", kSize));
}

TEST(RegistryProcesses, AWriterKilledMidWriteLeavesAWholeValue) {
  testing::ScopedPlatformRoot root;
  constexpr std::size_t kSize = 512 * 1024;
  for (int round = 0; round < 3; ++round) {
    const pid_t pid = SpawnWriter("big", kSize, 0);
    // The kill comes 150, 187 and 224 ms after the start, so it lands at different points of the
    // endless 512 KiB writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * round));
    kill(pid, SIGKILL);
    EXPECT_EQ(ExitCode(pid), 128 + SIGKILL);
    EXPECT_TRUE(Whole("big", kSize));
  }
  // The store stays usable after the kills.
  Key key;
  // A last write of 'C' bytes shows the store still takes writes after the writers died mid-write.
  ASSERT_EQ(CreateKey(Hive::kLocalMachine, "Software\\Race", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, "big", REG_BINARY, std::vector<std::uint8_t>(kSize, 'C')), ERROR_SUCCESS);
  EXPECT_TRUE(Whole("big", kSize));
}

}  // namespace
}  // namespace pelora::platform::registry
