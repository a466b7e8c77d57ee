/*
 * Checks the tab host's crash recovery callback: called with no recovery running, it reports
 * failure and writes nothing; run through a registered recovery, it replaces the crash data file
 * with sixteen zero bytes and reports success.
 */
#include "platform/app_support/app_support.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace pelora::tab_driver {
namespace {

namespace fs = std::filesystem;

TEST(Recovery, ACrashLeavesSixteenZeroBytesAndReportsTheRecovery) {
  const fs::path dir = fs::temp_directory_path() / ("tab_driver_recovery_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  // The crash file is named relative to the working directory, so each process works in its own
  // temporary directory.
  fs::current_path(dir);
  SetRecoveryReportDelay(std::chrono::milliseconds(0));

  // Called when no recovery runs: reported failed, nothing written.
  unsigned char data[16] = {};
  RecoveryCallback(data);
  EXPECT_EQ(app::recorded().recovery_finished, false);
  EXPECT_FALSE(fs::exists("legacytabdriver_crash_data.txt"));

  // Longer old contents show the file is truncated, not merely overwritten from its start.
  std::ofstream("legacytabdriver_crash_data.txt") << "older and longer contents";
  app::RegisterApplicationRecoveryCallback(RecoveryCallback, data, 5000, 0);
  app::RunRecovery();
  EXPECT_EQ(app::recorded().recovery_finished, true);
  std::ifstream in("legacytabdriver_crash_data.txt", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written, std::string(16, '\0'));

  fs::current_path(previous);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelora::tab_driver
