// Drives the schtasks program with the command lines the update service
// issues, and checks what it records and prints.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/process/testing/run_program.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "platform/scheduled_tasks/task_store.h"

namespace pelora::platform::scheduled_tasks {
namespace {

class SchtasksTest : public ::testing::Test {
 protected:
  // Puts the directory of the program under test first on PATH, so the command lines run it ahead
  // of any other program of the same name.
  void SetUp() override {
    // An unset PATH is saved as empty, so TearDown has a string to restore.
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (std::string(SCHTASKS_DIR) + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // Runs one command line, with its output captured in a file under this test's root.
  testing::ProgramRun Schtasks(const std::string& command_line) {
    return testing::RunProgram(command_line, root_.path() / "out.txt");
  }

  testing::ScopedPlatformRoot root_;
  std::string old_path_;
};

// A SYSTEM task with the highest run level, replaced without prompting, repeating every 60 minutes
// for 24 hours. The inner single quotes keep the /TR path and its arguments as one value.
constexpr const char* kDaily =
    "schtasks.exe /create /RU SYSTEM /F /RL HIGHEST /TR \"'D:\\Apps\\1.2.3.4\\pelora_update.exe' "
    "MARK --chrome-beta\" /TN PeloraUpdateDB /SC DAILY /DU 24:00 /RI 60";
// Uses /DELAY, which is accepted only with ONSTART, ONLOGON and ONEVENT.
constexpr const char* kLogon =
    "schtasks.exe /create /RU SYSTEM /F /RL HIGHEST /TR \"'D:\\Apps\\1.2.3.4\\pelora_update.exe' "
    "MARK\" /TN PeloraUpdateL /SC ONLOGON /DELAY 0005:00";

TEST_F(SchtasksTest, RecordsTheServicesTasks) {
  testing::ProgramRun run = Schtasks(kDaily);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.output,
            "SUCCESS: The scheduled task \"PeloraUpdateDB\" has successfully been created.\n");
  ASSERT_EQ(Schtasks(kLogon).exit_code, 0u);

  Task daily, logon;
  // A lower-case lookup finds the task, because names compare without case.
  ASSERT_EQ(FindTask("peloraupdatedb", daily), ERROR_SUCCESS);
  // Expected fields in declaration order. Modifier, start time and delay are empty because they
  // were not given, and command_line is the whole text run.
  EXPECT_EQ(daily,
            (Task{"PeloraUpdateDB", "'D:\\Apps\\1.2.3.4\\pelora_update.exe' MARK --chrome-beta",
                  "SYSTEM", "HIGHEST", "DAILY", "", "", "60", "24:00", "", kDaily}));
  ASSERT_EQ(FindTask("PeloraUpdateL", logon), ERROR_SUCCESS);
  EXPECT_EQ(logon.schedule, "ONLOGON");
  EXPECT_EQ(logon.delay, "0005:00");
  EXPECT_EQ(logon.command_line, kLogon);

  // /F replaces a task of the same name.
  ASSERT_EQ(Schtasks(kDaily).exit_code, 0u);
  // A second save of the same name leaves two tasks, not three.
  std::vector<Task> all;
  ASSERT_EQ(ListTasks(all), ERROR_SUCCESS);
  EXPECT_EQ(all.size(), 2u);

  // Lower-case options and values are accepted. LIST pads each label and its colon to 38 columns,
  // and /v adds the repeat lines, where 60 minutes shows as 1 Hour(s), 0 Minute(s).
  run = Schtasks("schtasks /query /tn PeloraUpdateDB /fo LIST /v");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_NE(run.output.find("TaskName:                             \\PeloraUpdateDB\n"),
            std::string::npos);
  EXPECT_NE(run.output.find("Repeat: Every:                        1 Hour(s), 0 Minute(s)\n"),
            std::string::npos);
  EXPECT_NE(run.output.find("Repeat: Until: Duration:              24 Hour(s), 0 Minute(s)\n"),
            std::string::npos);

  run = Schtasks("schtasks.exe /delete /F /TN PeloraUpdateDB");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.output,
            "SUCCESS: The scheduled task \"PeloraUpdateDB\" was successfully deleted.\n");
  // After the delete, the lookup reports a missing name, not a store error.
  EXPECT_EQ(FindTask("PeloraUpdateDB", daily), ERROR_FILE_NOT_FOUND);
}

TEST_F(SchtasksTest, AbsentTasksAndBadCommandLinesFail) {
  struct Case {
    std::string command_line;
    std::string output_start;
  };
  // 262 characters is one past the /TR limit of 261.
  const std::string long_tr(262, 'x');
  const Case cases[] = {
      {"schtasks /query /TN Nothing", "ERROR: The system cannot find the file specified."},
      {"schtasks.exe /delete /F /TN Nothing", "ERROR: The system cannot find the file specified."},
      {"schtasks /create /TN T /TR x", "ERROR: Invalid syntax. Mandatory option '/SC' is missing."},
      {"schtasks /create /TN T /TR x /SC SOMETIMES", "ERROR: Invalid schedule type specified."},
      {"schtasks /create /TN T /TR x /SC ONLOGON /RI 60",
       "ERROR: /RI and /DU options are not applicable"},
      {"schtasks /create /TN T /TR x /SC DAILY /DELAY 0005:00",
       "ERROR: /DELAY option is only applicable"},
      {"schtasks /create /TN T /TR x /SC DAILY /DU 24:99", "ERROR: Invalid value for /DU option."},
      {"schtasks /create /TN T /TR " + long_tr + " /SC DAILY",
       "ERROR: Invalid syntax. Value for '/TR'"},
      {"schtasks /create /TN T /TR x /SC DAILY /XX", "ERROR: Invalid argument/option - '/XX'."},
      {"schtasks /create /TN T /TR x /SC DAILY /TN",
       "ERROR: Invalid syntax. Value expected for '/TN'."},
      {"schtasks /run /TN T", "ERROR: Invalid argument/option - '/run'."},
      {"schtasks /create /TN T /TR x /SC DAILY /ST 25:99", "ERROR: Invalid Start Time."},
      {"schtasks /create /TN T /TR x /SC DAILY /ST 23:60", "ERROR: Invalid Start Time."},
      {"schtasks /create /TN T /TR x /SC DAILY /ST 9:00", "ERROR: Invalid Start Time."},
      {"schtasks /create /TN T /TR x /SC DAILY /MO -1", "ERROR: Invalid value for /MO option."},
      {"schtasks /create /TN T /TR x /SC DAILY /MO 0", "ERROR: Invalid value for /MO option."},
      {"schtasks /create /TN T /TR x /SC HOURLY /MO 24", "ERROR: Invalid value for /MO option."},
      {"schtasks /create /TN T /TR x /SC DAILY /MO 99999999999999999999",
       "ERROR: Invalid value for /MO option."},
      {"schtasks /create /TN " + std::string(239, 'n') + " /TR x /SC DAILY",
       "ERROR: Invalid syntax. Value for '/TN' option cannot be more than 238 character(s)."},
      {"schtasks /create /TN " + std::string(100000, 'n') + " /TR x /SC DAILY",
       "ERROR: Invalid syntax. Value for '/TN' option cannot be more than 238 character(s)."},
  };
  // Each case must exit 1 with output that starts with the listed text; a prefix is checked so
  // trailing usage lines do not matter.
  for (const Case& c : cases) {
    const testing::ProgramRun run = Schtasks(c.command_line);
    EXPECT_EQ(run.exit_code, 1u) << c.command_line;
    EXPECT_TRUE(run.output.starts_with(c.output_start)) << c.command_line << "\n" << run.output;
  }
  // None of the refused command lines left a task behind.
  std::vector<Task> all;
  ASSERT_EQ(ListTasks(all), ERROR_SUCCESS);
  EXPECT_TRUE(all.empty());
  // The well-formed neighbours of those values are taken.
  const std::string goods[] = {"/TN T /SC DAILY /MO 365 /ST 23:59",
                               "/TN T /SC MINUTE /MO 1439 /ST 00:00:59",
                               "/TN T /SC MONTHLY /MO lastday",
                               "/TN T /SC ONEVENT /MO *[System/EventID=1]",
                               "/SC ONCE /TN " + std::string(238, 'n')};
  // /F lets each create of the same name T replace the last one without a prompt. The values sit
  // just inside the limits: MO 365 and 1439, times 23:59 and 00:00:59, and a 238-character name.
  for (const std::string& good : goods) {
    const testing::ProgramRun run = Schtasks("schtasks /create /F /TR x " + good);
    EXPECT_EQ(run.exit_code, 0u) << good << "\n" << run.output;
  }
}

TEST_F(SchtasksTest, SystemTasksNeedAnAdministrator) {
  ASSERT_EQ(Schtasks(kLogon).exit_code, 0u);
  // The access denials expected next show that the program no longer sees an elevated caller.
  testing::ScopedPlatformRoot::BecomeUser();
  for (const std::string& line :
       {std::string(kDaily), std::string("schtasks.exe /delete /F /TN PeloraUpdateL")}) {
    const testing::ProgramRun run = Schtasks(line);
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.output, "ERROR: Access is denied.\n");
  }
  Task task;
  // The refused delete left the SYSTEM task in place.
  EXPECT_EQ(FindTask("PeloraUpdateL", task), ERROR_SUCCESS);
}

}  // namespace
}  // namespace pelora::platform::scheduled_tasks
