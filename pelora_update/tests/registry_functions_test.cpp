/*
 * Tests the registry and file helpers on a scoped platform root that the fixture constructor makes
 * elevated. Values written as strings and dwords read back unchanged, and they read back as "" or
 * 0 when they are absent. Writes refused after dropping to a user leave the stored values as they
 * were. Per-user hives are searched and reset under each SID key. Raw reads the stored bytes
 * directly, so the exact string encoding can be checked. The file helpers are checked for size
 * clamping and for recursive deletion that removes a directory link without entering it.
 */
#include "pelora_update/registry_functions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pelora_update/app.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "platform/registry/reg_sz.h"

namespace pelora::updater {
namespace {

namespace reg = platform::registry;
namespace fs = std::filesystem;

// Client key under the local-machine hive; root_ is made for each test, so only values this test
// writes are found under it.
constexpr std::string_view kKey = "Software\\Ostrel\\PeloraUpdate\\Clients\\{TEST}";

class RegistryFunctions : public ::testing::Test {
 protected:
  // Elevation makes local-machine writes go through; WritesThatAreRefusedLeaveTheValue drops back
  // to a user part way through.
  RegistryFunctions() { platform::testing::ScopedPlatformRoot::BecomeElevated(); }

  // Returns the raw stored bytes. It returns the single byte 0xEE when the key or value cannot be
  // read, so a missing value fails a comparison instead of matching an empty vector.
  static std::vector<std::uint8_t> Raw(std::string_view key, std::string_view name) {
    reg::Key opened;
    reg::ValueType type = reg::REG_NONE;
    std::vector<std::uint8_t> data;
    if (reg::OpenKey(Hive::kLocalMachine, key, reg::KEY_READ, opened) != reg::ERROR_SUCCESS ||
        reg::GetValue(opened, name, type, data) != reg::ERROR_SUCCESS) {
      return {0xEE};
    }
    return data;
  }

  platform::testing::ScopedPlatformRoot root_;
};

TEST_F(RegistryFunctions, StringsAndDwordsRoundTripAndFailToDefaults) {
  // Absent key and value: the string reads as "" and the dword as 0, with no error surfaced.
  EXPECT_EQ(RegReadString(Hive::kLocalMachine, kKey, "pv"), "");
  EXPECT_EQ(RegReadDword(Hive::kLocalMachine, kKey, "failures"), 0u);

  RegWriteString(Hive::kLocalMachine, kKey, "empty", "");
  // An empty string is stored as one two-byte zero terminator, as the "bare" value below shows,
  // with each character taking two bytes.
  EXPECT_EQ(Raw(kKey, "empty"), (std::vector<std::uint8_t>{0, 0}));  // the terminator only
  RegWriteString(Hive::kLocalMachine, kKey, "pv", "1.2.3.4");
  // Reading "PV" finds the value written as "pv", so value names match regardless of case.
  EXPECT_EQ(RegReadString(Hive::kLocalMachine, kKey, "PV"), "1.2.3.4");
  RegWriteDword(Hive::kLocalMachine, kKey, "failures", 0x01020304);
  EXPECT_EQ(RegReadDword(Hive::kLocalMachine, kKey, "failures"), 0x01020304u);

  // Stored without a terminator: exactly the stored characters.
  reg::Key key;
  ASSERT_EQ(reg::OpenKey(Hive::kLocalMachine, kKey, reg::KEY_ALL_ACCESS, key), reg::ERROR_SUCCESS);
  const std::vector<std::uint8_t> bare{'4', 0, '2', 0};
  ASSERT_EQ(reg::SetValue(key, "bare", reg::REG_SZ, bare), reg::ERROR_SUCCESS);
  // The value is set with no terminator, and the reader returns exactly its two characters without
  // running past the data.
  EXPECT_EQ(RegReadString(Hive::kLocalMachine, kKey, "bare"), "42");
}

TEST_F(RegistryFunctions, WritesThatAreRefusedLeaveTheValue) {
  RegWriteString(Hive::kLocalMachine, kKey, "status", "old");
  // After this the writes are refused: the status keeps "old", and the dword, never written, still
  // reads as 0.
  platform::testing::ScopedPlatformRoot::BecomeUser();
  RegWriteString(Hive::kLocalMachine, kKey, "status", "new");
  RegWriteDword(Hive::kLocalMachine, kKey, "failures", 9);
  EXPECT_EQ(RegReadString(Hive::kLocalMachine, kKey, "status"), "old");
  EXPECT_EQ(RegReadDword(Hive::kLocalMachine, kKey, "failures"), 0u);
}

TEST_F(RegistryFunctions, UserHivesAreSearchedAndReset) {
  constexpr std::string_view kState = "Software\\Ostrel\\PeloraUpdate\\ClientState\\{TEST}";
  // Builds a per-user key path as SID, backslash, then kState.
  const auto path = [&](std::string_view sid) {
    return std::string(sid) + "\\" + std::string(kState);
  };
  EXPECT_EQ(FindValueInUserHives(kState, "dr"), "");  // no profiles at all

  RegWriteString(Hive::kUsers, path("S-1-5-21-1-1-1-1001"), "dr", "0");
  RegWriteString(Hive::kUsers, path("S-1-5-21-1-1-1-1003"), "other", "1");  // no dr
  RegWriteString(Hive::kUsers, path("S-1-5-21-1-1-1-1004"), "dr", "yes");
  // Neither "0" nor "yes" counts as found. Once SID 1002 holds "1", that value is returned.
  EXPECT_EQ(FindValueInUserHives(kState, "dr"), "");
  RegWriteString(Hive::kUsers, path("S-1-5-21-1-1-1-1002"), "dr", "1");
  EXPECT_EQ(FindValueInUserHives(kState, "dr"), "1");

  // Every SID key holding "dr" gets "0", including the one holding "yes". SID 1003 had no "dr" and
  // gets none, which the query at 246 checks with ERROR_FILE_NOT_FOUND.
  ResetValueInUserHives(kState, "dr");
  EXPECT_EQ(RegReadString(Hive::kUsers, path("S-1-5-21-1-1-1-1001"), "dr"), "0");
  EXPECT_EQ(RegReadString(Hive::kUsers, path("S-1-5-21-1-1-1-1002"), "dr"), "0");
  EXPECT_EQ(RegReadString(Hive::kUsers, path("S-1-5-21-1-1-1-1004"), "dr"), "0");
  reg::Key untouched;
  ASSERT_EQ(reg::OpenKey(Hive::kUsers, path("S-1-5-21-1-1-1-1003"), reg::KEY_READ, untouched),
            reg::ERROR_SUCCESS);
  std::uint32_t size = 0;
  EXPECT_EQ(reg::QueryValue(untouched, "dr", nullptr, nullptr, &size), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindValueInUserHives(kState, "dr"), "");
}

// From an absent count, the first RecordFailedTrial stores 1 and the second stores 2. The time is
// stored as a dword: 0x1'2345'6789 keeps its low 32 bits, 0x2345'6789.
TEST_F(RegistryFunctions, FailedTrialCountsUpFromAbsent) {
  CPeloraUpdateApp app;
  app.SelectChannel(kUpdaterChannels[0]);
  app.now = [] { return std::int64_t{0x1'2345'6789}; };  // beyond 32 bits: truncated
  app.RecordFailedTrial();
  EXPECT_EQ(RegReadDword(Hive::kLocalMachine, app.clients_key, "failures"), 1u);
  EXPECT_EQ(RegReadDword(Hive::kLocalMachine, app.clients_key, "last_trial"), 0x2345'6789u);
  app.RecordFailedTrial();
  EXPECT_EQ(RegReadDword(Hive::kLocalMachine, app.clients_key, "failures"), 2u);
}

TEST(UpdaterTextHelpers, AllDigits) {
  // The empty string counts as all digits; a sign or a trailing space does not.
  EXPECT_TRUE(IsAllDigits(""));
  EXPECT_TRUE(IsAllDigits("0123456789"));
  EXPECT_FALSE(IsAllDigits("-2"));
  EXPECT_FALSE(IsAllDigits("12 "));
  const std::string os = GetOsVersionString();
  // The OS version text has exactly two dots, that is three numeric parts.
  EXPECT_EQ(std::count(os.begin(), os.end(), '.'), 2) << os;
}

TEST_F(RegistryFunctions, FileHelpers) {
  const fs::path top = root_.path() / "tmp{GUID}";
  fs::create_directories(top / "a" / "b");
  std::ofstream(top / "one") << "1";
  std::ofstream(top / "a" / "two") << "22";
  std::ofstream(top / "a" / "b" / "three") << "333";
  // A link out of the tree is removed, not followed.
  const fs::path outside = root_.path() / "keep";
  fs::create_directories(outside);
  std::ofstream(outside / "file") << "x";
  // A directory link inside the tree points at a folder outside it, to check that deletion does
  // not follow it.
  fs::create_directory_symlink(outside, top / "a" / "link");

  EXPECT_EQ(GetFileSize64(top / "a" / "b" / "three"), 3u);
  EXPECT_EQ(GetFileSize64(top / "missing"), 0u);
  // A missing path and a directory both report size 0.
  EXPECT_EQ(GetFileSize64(top), 0u);

  DeletePathRecursive(top);
  EXPECT_FALSE(fs::exists(top));
  EXPECT_TRUE(fs::exists(outside / "file"));
  // A second delete on the now absent path does nothing and does not fail.
  DeletePathRecursive(top);  // absent: nothing happens

  const fs::path big = root_.path() / "big";
  std::ofstream(big).close();
  // At 0x1'0000'0000 bytes the size clamps to 0xFFFFFFFF instead of wrapping to 0; one byte below
  // that limit, the size is returned unchanged.
  fs::resize_file(big, 0x1'0000'0000ull);  // sparse
  EXPECT_EQ(GetFileSize64(big), 0xFFFFFFFFu);
  fs::resize_file(big, 0xFFFF'FFFEull);
  EXPECT_EQ(GetFileSize64(big), 0xFFFFFFFEu);
}

}  // namespace
}  // namespace pelora::updater
