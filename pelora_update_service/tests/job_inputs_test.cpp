// The forms the service accepts for what reaches a path or a command line.
#include <gtest/gtest.h>

#include "pelora_update_contract/registry_layout.h"
#include "pelora_update_service/pelora_update_service.h"
#include "pelora_update_service/updater_path.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "platform/registry/reg_sz.h"
#include "platform/registry/registry.h"

namespace pelora::update_service {
namespace {

namespace reg = pelora::platform::registry;
namespace contract = pelora::update_contract;

// Accepted subkeys start with "S-1-5-21-" and numbers, with 's' in either case, optionally
// followed by non-empty components after single backslashes. Refused are the LocalSystem SID,
// ".DEFAULT", a "_Classes" suffix, an empty or doubled dash, empty components, leading or trailing
// backslashes, a newline and the empty string.
TEST(JobInputs, TokenSubkeysMustStartWithAUserSid) {
  struct Case {
    std::string_view subkey;
    bool accepted;
  };
  const Case cases[] = {
      {"S-1-5-21-1-2-3-1001\\Software\\Pelora", true},
      {"S-1-5-21-3623811015-3361044348-30300820-1013", true},
      {"s-1-5-21-1-2-3-1001\\Software", true},
      {"S-1-5-18\\Software", false},  // LocalSystem's hive
      {".DEFAULT\\Software", false},
      {"S-1-5-21-1-2-3-1001_Classes\\x", false},
      {"S-1-5-21-\\x", false},
      {"S-1-5-21-1--2\\x", false},
      {"S-1-5-21-1-2-3-1001\\\\Software", false},
      {"S-1-5-21-1-2-3-1001\\Software\\", false},
      {"\\S-1-5-21-1-2-3-1001", false},
      {"S-1-5-21-1-2-3-1001\\So\nftware", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUserHiveSubkey(c.subkey), c.accepted) << c.subkey;
}

TEST(JobInputs, TokenAndVersionForms) {
  // Letters, digits and "-_.+/=" pass; a space, either quote, a backslash, a tab and '%' are each
  // refused.
  EXPECT_TRUE(IsTokenText("abc-DEF_1.2+3/4="));
  for (const char* bad : {"a b", "a\"b", "a\\b", "a\tb", "a%1", "a'b"})
    EXPECT_FALSE(IsTokenText(bad)) << bad;
  EXPECT_TRUE(IsVersionText("120.0.6099.109"));
  // Exactly four non-empty runs of digits: a missing or fifth part, a letter, an empty part
  // between dots, a trailing space and a leading sign all fail.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1.2.3.x", "1..3.4", "1.2.3.4 ", "-1.2.3.4"}) {
    EXPECT_FALSE(IsVersionText(bad)) << bad;
  }
}

TEST(JobInputs, UpdaterPathTakesTheFormTheInstallerWrites) {
  const auto& mode = install_static::kInstallModes[2];  // dev
  struct Case {
    std::optional<std::string> launch;
    std::optional<std::string> pv;
    std::string path;
    std::string problem;
  };
  // 1 + 1020 + 10 + 1 = 1032 characters, which the test expects the bounded registry read to
  // reject as too long.
  const std::string too_long = "\"" + std::string(1020, 'x') + "pelora.exe\"";
  const Case cases[] = {
      {"\"D:\\Apps\\pelora.exe\"", "1.2.3.4", "D:\\Apps\\1.2.3.4\\pelora_update.exe", ""},
      {"\"D:\\My Apps\\pelora.exe\"", "1.2.3.4", "D:\\My Apps\\1.2.3.4\\pelora_update.exe", ""},
      {std::nullopt, "1.2.3.4", "", "InstallerSuccessLaunchCmdLine is missing"},
      {"\"D:\\Apps\\pelora.exe\"", std::nullopt, "", "pv is missing"},
      {"\"D:\\Apps\\pelora.exe\"", "1.2.3", "", "pv is not a version of four numbers"},
      {"\"D:\\Apps\\pelora.exe\"", "1.2.3.4\" & x", "", "pv is not a version of four numbers"},
      {"D:\\Apps\\pelora.exe", "1.2.3.4", "", "InstallerSuccessLaunchCmdLine is not a quoted path"},
      {"\"D:\\Apps\\browser.exe\"", "1.2.3.4", "",
       "InstallerSuccessLaunchCmdLine does not name pelora.exe"},
      {"\"D:\\Apps\\pelora.exe\" --flag", "1.2.3.4", "",
       "InstallerSuccessLaunchCmdLine has arguments after pelora.exe"},
      {"\"D:\\A\"pps\\pelora.exe\"", "1.2.3.4", "",
       "InstallerSuccessLaunchCmdLine holds a quote or a control character"},
      {"\"D:\\A'pps\\pelora.exe\"", "1.2.3.4", "",
       "InstallerSuccessLaunchCmdLine holds a quote or a control character"},
      {too_long, "1.2.3.4", "", "InstallerSuccessLaunchCmdLine is too long"},
  };
  for (const Case& c : cases) {
    // A fresh platform root per case keeps values written by earlier cases out of this one.
    platform::testing::ScopedPlatformRoot root;
    reg::Key key;
    for (const auto& [subkey, name, value] :
         {std::tuple{contract::kClientStateSubkey, contract::values::kInstallerSuccessLaunchCmdLine,
                     c.launch},
          std::tuple{contract::kClientsSubkey, contract::values::kPv, c.pv}}) {
      // An absent optional means the value is never written, which produces the "is missing"
      // problems.
      if (!value) continue;
      ASSERT_EQ(reg::CreateKey(reg::Hive::kLocalMachine,
                               contract::updater_key(contract::kUpdaterRoot, subkey, mode.app_guid),
                               reg::KEY_ALL_ACCESS, key),
                reg::ERROR_SUCCESS);
      ASSERT_EQ(reg::SetValue(key, name, reg::REG_SZ, reg::SzBytes(*value)), reg::ERROR_SUCCESS);
    }
    std::string problem;
    EXPECT_EQ(GetUpdaterPath(mode, &problem), c.path) << c.launch.value_or("-");
    EXPECT_EQ(problem, c.problem) << c.launch.value_or("-");
  }
}

}  // namespace
}  // namespace pelora::update_service
