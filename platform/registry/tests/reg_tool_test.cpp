// The reg program over the store, driven as a person would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/process/testing/run_program.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "platform/registry/reg_sz.h"
#include "platform/registry/tests/key_chain.h"
#include "platform/registry/registry.h"
#include "platform/registry/sqlite_db.h"

namespace pelora::platform::registry {
namespace {

// The spawned reg program and this process's registry calls work on the store under root_, so each
// step's effect can be checked from either side.
class RegToolTest : public ::testing::Test {
 protected:
  // The program path is quoted so that it stays one argument even if it holds spaces. The
  // arguments follow as typed, and out.txt under the root is passed for the program's output.
  testing::ProgramRun Reg(const std::string& arguments) {
    return testing::RunProgram("\"" + std::string(REG_PROGRAM) + "\" " + arguments,
                               root_.path() / "out.txt");
  }
  testing::ScopedPlatformRoot root_;
};

// kKey uses the short hive name a person types; kShown is how the tool prints the same key, with
// the full hive name.
constexpr const char* kKey = "HKLM\\Software\\Ostrel\\PeloraUpdate\\Clients\\{G}";
constexpr const char* kShown = "HKEY_LOCAL_MACHINE\\Software\\Ostrel\\PeloraUpdate\\Clients\\{G}";

TEST_F(RegToolTest, AddsQueriesAndDeletesWhatTheProgramsSee) {
  auto run = Reg(std::string("add \"") + kKey + "\" /v pv /d 1.2.3.4 /f");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.output, "The operation completed successfully.\n");
  // The /d text 0x10 is read as hexadecimal, which is why the value is read back below as 16.
  ASSERT_EQ(Reg(std::string("add ") + kKey + " /v failures /t REG_DWORD /d 0x10 /f").exit_code, 0u);
  // /ve sets the default value; the command also creates the Commands subkey that the full query
  // lists.
  ASSERT_EQ(Reg(std::string("add ") + kKey + "\\Commands\\store-dmtoken /ve /d x /f").exit_code,
            0u);

  Key key;
  // "SOFTWARE" here and "Software" in kKey name the same key, because names are matched without
  // regard to case.
  ASSERT_EQ(
      OpenKey(Hive::kLocalMachine, "SOFTWARE\\Ostrel\\PeloraUpdate\\Clients\\{G}", KEY_READ, key),
      ERROR_SUCCESS);
  ValueType type = REG_NONE;
  std::vector<std::uint8_t> data;
  ASSERT_EQ(GetValue(key, "pv", type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Without /t the tool stores the text as REG_SZ, in the same UTF-16 bytes with terminator that
  // SzBytes makes.
  EXPECT_EQ(data, SzBytes("1.2.3.4"));
  ASSERT_EQ(GetValue(key, "failures", type, data), ERROR_SUCCESS);
  EXPECT_EQ(DwordValue(data), 16u);

  // The value is asked for as PV but printed as pv, the spelling it was stored with.
  run = Reg(std::string("query \"") + kKey + "\" /v PV");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.output, std::string("\n") + kShown + "\n    pv    REG_SZ    1.2.3.4\n\n");
  // Without /v the query lists the values in name order, failures before pv, then a blank line,
  // then the full name of each subkey.
  run = Reg(std::string("query ") + kKey);
  EXPECT_EQ(run.output, std::string("\n") + kShown + "\n    failures    REG_DWORD    0x10\n" +
                            "    pv    REG_SZ    1.2.3.4\n\n" + kShown + "\\Commands\n");

  EXPECT_EQ(Reg(std::string("delete ") + kKey + " /v pv /f").exit_code, 0u);
  // The open handle sees the value deleted by the other process.
  EXPECT_EQ(GetValue(key, "pv", type, data), ERROR_FILE_NOT_FOUND);
  // Deleting the key removes it with everything below it; the handle opened earlier then reports
  // ERROR_KEY_DELETED.
  EXPECT_EQ(Reg(std::string("delete ") + kKey + " /f").exit_code, 0u);
  EXPECT_EQ(GetValue(key, "failures", type, data), ERROR_KEY_DELETED);
}

TEST_F(RegToolTest, ErrorsExitNonZero) {
  ASSERT_EQ(Reg(std::string("add ") + kKey + " /v pv /d 1 /f").exit_code, 0u);
  struct Case {
    std::string arguments;
    std::string output;
  };
  const std::string not_found =
      "ERROR: The system was unable to find the specified registry key or value.\n";
  // HKCR is refused as an invalid key name. 0x100000000 needs 33 bits, so as a DWORD it is bad
  // syntax, like the text "twelve".
  const Case cases[] = {
      {"query HKLM\\Software\\Nothing", not_found},
      {std::string("query ") + kKey + " /v absent", not_found},
      {"delete HKLM\\Software\\Nothing /f", not_found},
      {std::string("delete ") + kKey + " /v absent /f", not_found},
      {"query HKCR\\Software", "ERROR: Invalid key name.\nType \"REG QUERY /?\" for usage.\n"},
      {std::string("add ") + kKey + " /v n /t REG_DWORD /d twelve /f",
       "ERROR: Invalid syntax.\nType \"REG ADD /?\" for usage.\n"},
      {std::string("add ") + kKey + " /v n /t REG_DWORD /d 0x100000000 /f",
       "ERROR: Invalid syntax.\nType \"REG ADD /?\" for usage.\n"},
      {std::string("query ") + kKey + " /x",
       "ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.\n"},
  };
  for (const Case& c : cases) {
    const auto run = Reg(c.arguments);
    // Streaming the arguments into the check names the failing case.
    EXPECT_EQ(run.exit_code, 1u) << c.arguments;
    EXPECT_EQ(run.output, c.output) << c.arguments;
  }
  // After BecomeUser the programs started here run as an ordinary user, who is refused under HKLM
  // but may write under HKCU.
  testing::ScopedPlatformRoot::BecomeUser();
  const auto run = Reg(std::string("add ") + kKey + " /v pv /d 2 /f");
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.output, "ERROR: Access is denied.\n");
  EXPECT_EQ(Reg("add HKCU\\Software\\Pelora /v dr /d 1 /f").exit_code, 0u);
}

using testing::Chain;

TEST_F(RegToolTest, KeysAsDeepAsTheLimitAreQueriedAndDeletedAndDeeperOnesRefused) {
  // A chain of exactly kMaxKeyDepth keys below the hive is accepted; one more "\\k" gets
  // ERROR_INVALID_PARAMETER.
  const std::string deepest = "HKCU\\" + Chain(kMaxKeyDepth);
  auto run = Reg("add " + deepest + " /v leaf /d bottom /f");
  ASSERT_EQ(run.exit_code, 0u) << run.output;
  run = Reg("add " + deepest + "\\k /f");
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.output, "ERROR: The parameter is incorrect.\n");

  // /s walks every level, so the output ends with the deepest key and its leaf value.
  run = Reg("query HKCU\\k /s");
  EXPECT_EQ(run.exit_code, 0u);
  const std::string shown_deepest = "HKEY_CURRENT_USER\\" + Chain(kMaxKeyDepth);
  EXPECT_TRUE(run.output.ends_with(shown_deepest + "\n    leaf    REG_SZ    bottom\n\n"));
  // Deleting the top k removes the whole chain, so querying it afterwards exits 1.
  EXPECT_EQ(Reg("delete HKCU\\k /f").exit_code, 0u);
  EXPECT_EQ(Reg("query HKCU\\k").exit_code, 1u);
}

// A store written before depths were limited may hold a tree deeper than
// SQLite's trigger depth: the tool still walks it and it can still go.
TEST_F(RegToolTest, TreeDeeperThanTheLimitFromAnOlderStoreIsQueriedAndDeleted) {
  // Opening the registry first sets up registry.sqlite3 with its schema, so the same shared
  // connection can be fetched here with an empty schema.
  Key hklm_software;
  ASSERT_EQ(CreateKey(Hive::kLocalMachine, "Software", KEY_READ, hklm_software), ERROR_SUCCESS);
  SqliteDb* db = SharedPlatformDb("registry.sqlite3", "");
  ASSERT_NE(db, nullptr);
  constexpr int kLevels = 1200;
  // The recursive query yields i from 1 to 1200. It inserts key 100000 + i under key 100000 + i -
  // 1, and 100001 under id 1, the key that HKLM\k resolves beneath. Every key is named k, and ids
  // above 100000 keep these rows apart from the registry's own keys.
  ASSERT_TRUE(db->Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kLevels) +
      ") INSERT INTO reg_keys(id, parent, name, fold) SELECT 100000 + i, CASE i WHEN 1 THEN 1 "
      "ELSE 100000 + i - 1 END, 'k', 'k' FROM n"));
  // The value goes on the deepest key, 101200; type 4 with bytes 01 00 00 00 is printed as
  // REG_DWORD 0x1.
  ASSERT_TRUE(db->Exec("INSERT INTO reg_values(key, name, fold, type, data) VALUES (" +
                       std::to_string(100000 + kLevels) + ", 'v', 'v', 4, x'01000000')"));

  auto run = Reg("query HKLM\\k /s");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_TRUE(run.output.ends_with("HKEY_LOCAL_MACHINE\\" + Chain(kLevels) +
                                   "\n    v    REG_DWORD    0x1\n\n"));
  // The delete must remove all 1200 levels, even though the tree is deeper than the limit.
  run = Reg("delete HKLM\\k /f");
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  EXPECT_EQ(Reg("query HKLM\\k").exit_code, 1u);
  // Counts the inserted keys and values still present; zero means every level went, not only the
  // path that the query reaches.
  SqliteStatement left(*db,
                       "SELECT (SELECT count(*) FROM reg_keys WHERE id > 100000) + "
                       "(SELECT count(*) FROM reg_values WHERE key > 100000)");
  ASSERT_TRUE(left.Step());
  EXPECT_EQ(left.Int(0), 0);
}

}  // namespace
}  // namespace pelora::platform::registry
