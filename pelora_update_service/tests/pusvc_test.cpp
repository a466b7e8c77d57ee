// pusvc as a real process: installed and removed per channel, and started
// through the service manager to run one job each time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pelora_update_contract/channel_facts.h"
#include "pelora_update_contract/registry_layout.h"
#include "pelora_update_service/install_modes.h"
#include "platform/process/testing/run_program.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "platform/registry/reg_sz.h"
#include "platform/registry/registry.h"
#include "platform/scheduled_tasks/task_store.h"
#include "platform/service_manager/event_log.h"
#include "platform/service_manager/service_manager.h"

namespace pelora::update_service {
namespace {

namespace fs = std::filesystem;
namespace reg = pelora::platform::registry;
namespace sm = pelora::platform::service_manager;
namespace tasks = pelora::platform::scheduled_tasks;
namespace contract = pelora::update_contract;
using install_static::InstallMode;
using install_static::kInstallModes;

// The marker the updater is expected to take as its first argument in every recorded command line.
const std::string kMarker(contract::kUpdaterLaunchMarker);

// A file that does not exist yields an empty vector, since the stream fails before the first
// getline.
std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ASSERT failures here return only from WriteSz, not from the calling test, which then goes on
// with the value unwritten.
void WriteSz(std::string_view subkey, std::string_view name, std::string_view text,
             reg::Hive hive = reg::Hive::kLocalMachine) {
  reg::Key key;
  ASSERT_EQ(reg::CreateKey(hive, subkey, reg::KEY_ALL_ACCESS, key), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::SetValue(key, name, reg::REG_SZ, reg::SzBytes(text)), reg::ERROR_SUCCESS);
}

// The started program runs on its own: waits until it has recorded
// `expected` lines, or a moment when none are expected.
std::vector<std::string> Recorded(const fs::path& file, std::size_t expected) {
  // With lines expected, it polls up to 2000 × 5 ms, about 10 s. With none expected, it waits 60 ×
  // 5 ms, about 300 ms, so a wrongly started program has time to write before the check.
  for (int i = 0; i < (expected == 0 ? 60 : 2000); ++i) {
    if (expected > 0 && Lines(file).size() >= expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Lines(file);
}

std::vector<std::string> EventMessages() {
  std::vector<std::string> messages;
  for (const auto& record : platform::event_log::ReadEventLog()) {
    // Only records with two strings count, and the second string is taken as the message.
    if (record.strings.size() == 2) messages.push_back(record.strings[1]);
  }
  return messages;
}

class PusvcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setting the elevation variable to "1" makes the IsElevated check pass; a test later sets it
    // to "0" for an unelevated run.
    setenv(platform::kElevatedVariable, "1", 1);
    setenv("PELORA_UPDATE_SERVICE_JOB_WAIT_MS", "100", 1);
    record_ = root_.path() / "record.txt";
    // The recorder copied in below appends its command line to this file, so each started updater
    // leaves one line.
    setenv("PUSVC_TEST_RECORD", record_.c_str(), 1);
    // The browser's folder, with the updater of version 1.2.3.4 beside it.
    apps_ = root_.path() / "My Apps";
    fs::create_directories(apps_ / "1.2.3.4");
    fs::copy_file(PUSVC_TEST_RECORDER, apps_ / "1.2.3.4" / "pelora_update");
  }
  void TearDown() override {
    unsetenv("PELORA_UPDATE_SERVICE_JOB_WAIT_MS");
    unsetenv("PUSVC_TEST_RECORD");
  }

  // The browser installer's values for a channel.
  void InstallBrowser(const InstallMode& mode, std::string_view pv = "1.2.3.4") {
    // The launch command line is the quoted path of pelora.exe in apps_, which GetUpdaterPath
    // turns into UpdaterPath() for a pv of 1.2.3.4.
    WriteSz(
        contract::updater_key(contract::kUpdaterRoot, contract::kClientStateSubkey, mode.app_guid),
        contract::values::kInstallerSuccessLaunchCmdLine,
        "\"" + (apps_ / "pelora.exe").string() + "\"");
    WriteSz(contract::updater_key(contract::kUpdaterRoot, contract::kClientsSubkey, mode.app_guid),
            contract::values::kPv, pv);
  }

  // The path GetUpdaterPath is expected to build: the version folder plus "\pelora_update.exe".
  std::string UpdaterPath() const { return (apps_ / "1.2.3.4").string() + "\\pelora_update.exe"; }

  platform::testing::ProgramRun Pusvc(const std::string& arguments) {
    // The program path is quoted because the binary directory may contain spaces; the output goes
    // through a file in the test root.
    return platform::testing::RunProgram(
        "\"" + std::string(PUSVC_BIN_DIR) + "/pusvc\"" + (arguments.empty() ? "" : " " + arguments),
        root_.path() / "pusvc-out.txt");
  }

  sm::ScHandle OpenService(const InstallMode& mode) {
    sm::ScHandle manager, service;
    // EXPECT rather than ASSERT, so a failure still returns the (possibly empty) handle and the
    // caller's next check reports it.
    EXPECT_EQ(sm::OpenSCManager(sm::SC_MANAGER_ALL_ACCESS, manager), sm::ERROR_SUCCESS);
    EXPECT_EQ(sm::OpenService(manager, mode.service_name, sm::SERVICE_ALL_ACCESS, service),
              sm::ERROR_SUCCESS);
    return service;
  }

  // Starts the service, waits until it has stopped by itself, and gives the
  // (state, check point, exit code) of that start's reports.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> StartAndWait(
      const sm::ScHandle& service, const std::vector<std::string>& arguments) {
    std::vector<sm::StatusReport> before;
    // Reports from earlier starts are read first so that only this start's reports are returned.
    sm::ReadStatusReports(service, before);
    EXPECT_EQ(sm::StartService(service, arguments), sm::ERROR_SUCCESS);
    sm::ServiceStatus status;
    // Waits up to about 10 s (2000 × 5 ms) for the service to reach the stopped state on its own.
    for (int i = 0; i < 2000; ++i) {
      if (sm::QueryServiceStatus(service, status) == sm::ERROR_SUCCESS &&
          status.current_state == sm::SERVICE_STOPPED) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(status.current_state, sm::SERVICE_STOPPED);
    std::vector<sm::StatusReport> after;
    sm::ReadStatusReports(service, after);
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> seen;
    for (std::size_t i = before.size(); i < after.size(); ++i) {
      const auto& s = after[i].status;
      seen.emplace_back(s.current_state, s.check_point, s.win32_exit_code);
    }
    return seen;
  }

  platform::testing::ScopedPlatformRoot root_;
  fs::path record_;
  fs::path apps_;
};

// A start that runs one job: pending states carry check points 1 and 2 in turn, running and
// stopped carry 0, and no exit code is set.
const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> kOneJob{
    {sm::SERVICE_START_PENDING, 1, 0},
    {sm::SERVICE_RUNNING, 0, 0},
    {sm::SERVICE_STOP_PENDING, 2, 0},
    {sm::SERVICE_STOPPED, 0, 0}};

TEST_F(PusvcTest, InstallsAndRemovesEachChannel) {
  const std::string program = std::string(PUSVC_BIN_DIR) + "/pusvc";
  for (const InstallMode& mode : kInstallModes) {
    SCOPED_TRACE(mode.service_name);
    InstallBrowser(mode);
    const std::string name(mode.service_name);
    const std::string daily(mode.daily_task);
    const std::string logon(mode.logon_task);
    const std::string sw(mode.channel_switch);
    // Stable takes "-install" alone; the others the switch, in any case.
    const std::string install = sw.empty() ? "-install" : "/INSTALL " + sw;
    const std::string created =
        "SUCCESS: The scheduled task \"" + daily +
        "\" has successfully been created.\nSUCCESS: The scheduled task \"" + logon +
        "\" has successfully been created.\n";
    auto run = Pusvc(install);
    EXPECT_EQ(run.exit_code, 0u);
    // On the first install the uninstall step finds no service and prints its OpenService failure
    // before installing.
    EXPECT_EQ(run.output, "OpenService failed (ERR: 0x00000424)\n" + name + " is installed.\n" +
                              "Service DACL updated successfully\n" + created);
    // Again: the old service goes first.
    run = Pusvc(install);
    EXPECT_EQ(run.output, name + " is removed.\n" + name + " is installed.\n" +
                              "Service DACL updated successfully\n" + created);

    sm::ServiceConfig config;
    ASSERT_EQ(sm::QueryServiceConfig(OpenService(mode), config), sm::ERROR_SUCCESS);
    EXPECT_EQ(config.display_name, mode.display_name);
    // For a channel the binary path carries "placeholder" so that InitInstance's first argument
    // takes the service path and the switch stays the third argument.
    EXPECT_EQ(config.binary_path, "\"" + program + "\"" + (sw.empty() ? "" : " placeholder " + sw));
    EXPECT_EQ(config.start_type, sm::SERVICE_DEMAND_START);
    EXPECT_EQ(config.account, "LocalSystem");
    EXPECT_TRUE(config.description.starts_with("Keeps your Ostrel Pelora software up to date.If"));
    sm::SecurityDescriptor descriptor;
    ASSERT_EQ(sm::QueryServiceObjectSecurity(OpenService(mode), descriptor), sm::ERROR_SUCCESS);
    // The DACL must grant authenticated users start and read-control rights on the service.
    EXPECT_NE(std::find(descriptor.dacl.begin(), descriptor.dacl.end(),
                        sm::AccessEntry{true, sm::SERVICE_START | sm::READ_CONTROL,
                                        sm::kSidAuthenticatedUsers}),
              descriptor.dacl.end());

    // The updater path is single-quoted inside the double-quoted /TR value, followed by the marker
    // and, for a channel, its switch.
    const std::string common = "schtasks.exe /create /RU SYSTEM /F /RL HIGHEST /TR \"'" +
                               UpdaterPath() + "' " + kMarker + (sw.empty() ? "" : " " + sw) + "\"";
    tasks::Task task;
    ASSERT_EQ(tasks::FindTask(daily, task), tasks::ERROR_SUCCESS);
    EXPECT_EQ(task.command_line, common + " /TN " + daily + " /SC DAILY /DU 24:00 /RI 60");
    ASSERT_EQ(tasks::FindTask(logon, task), tasks::ERROR_SUCCESS);
    EXPECT_EQ(task.command_line, common + " /TN " + logon + " /SC ONLOGON /DELAY 0005:00");

    run = Pusvc("-uninstall " + sw);
    EXPECT_EQ(run.output, name + " is removed.\nSUCCESS: The scheduled task \"" + daily +
                              "\" was successfully deleted.\nSUCCESS: The scheduled task \"" +
                              logon + "\" was successfully deleted.\n");
    EXPECT_EQ(tasks::FindTask(daily, task), tasks::ERROR_FILE_NOT_FOUND);
    // A second uninstall still runs all three steps, each printing its own failure.
    run = Pusvc("-uninstall " + sw);
    EXPECT_EQ(run.output,
              "OpenService failed (ERR: 0x00000424)\n"
              "ERROR: The system cannot find the file specified.\n"
              "ERROR: The system cannot find the file specified.\n");
    sm::ScHandle manager, gone;
    ASSERT_EQ(sm::OpenSCManager(sm::SC_MANAGER_CONNECT, manager), sm::ERROR_SUCCESS);
    EXPECT_EQ(sm::OpenService(manager, name, sm::SERVICE_QUERY_STATUS, gone),
              sm::ERROR_SERVICE_DOES_NOT_EXIST);
  }
}

TEST_F(PusvcTest, AnUnknownSwitchInstallsTheStableService) {
  InstallBrowser(kInstallModes[0]);
  // The unknown switch is reported, and the stable pusvcm row is then installed.
  const auto run = Pusvc("-install --chrome-foo");
  EXPECT_TRUE(
      run.output.starts_with("Wrong install switch (--chrome-foo)\n"
                             "OpenService failed (ERR: 0x00000424)\n"
                             "pusvcm is installed.\n"))
      << run.output;
  sm::ServiceConfig config;
  EXPECT_EQ(sm::QueryServiceConfig(OpenService(kInstallModes[0]), config), sm::ERROR_SUCCESS);
}

TEST_F(PusvcTest, OtherWordsAndUnelevatedRunsDoNothing) {
  InstallBrowser(kInstallModes[0]);
  // The two words match neither "install" nor "uninstall"; "" gives no first argument, so the
  // service path is taken outside the service manager, and it must print nothing and exit 0.
  for (const char* arguments : {"-xinstall", "-INSTALLX --chrome-beta", ""}) {
    const auto run = Pusvc(arguments);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.output, "") << arguments;
  }
  // An unelevated "-install" returns before any output. The checks after it confirm no task or
  // service was left by any run in this test.
  setenv(platform::kElevatedVariable, "0", 1);
  EXPECT_EQ(Pusvc("-install").output, "");
  setenv(platform::kElevatedVariable, "1", 1);
  std::vector<tasks::Task> all;
  ASSERT_EQ(tasks::ListTasks(all), tasks::ERROR_SUCCESS);
  EXPECT_TRUE(all.empty());
  sm::ScHandle manager, service;
  ASSERT_EQ(sm::OpenSCManager(sm::SC_MANAGER_CONNECT, manager), sm::ERROR_SUCCESS);
  EXPECT_EQ(sm::OpenService(manager, "pusvcm", sm::SERVICE_QUERY_STATUS, service),
            sm::ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(PusvcTest, EachStartRunsOneJobAndStops) {
  const InstallMode& dev = kInstallModes[2];
  InstallBrowser(dev);
  ASSERT_EQ(Pusvc("-install --chrome-dev").exit_code, 0u);
  const std::string sid = "S-1-5-21-1-2-3-1001";
  WriteSz(sid + "\\Software\\Pelora", "dmtoken", "abc-DEF_1.2+3/4=", reg::Hive::kUsers);
  WriteSz(sid + "\\Software\\Pelora", "spaced", "abc def", reg::Hive::kUsers);
  const std::string store_command = "\"" + std::string(PUSVC_TEST_RECORDER) + "\" --store-dmtoken=";
  // The command holds "%1" twice; the expected record shows only the first is replaced by the
  // token.
  WriteSz(dev.store_dmtoken_key, contract::values::kCommandLine, store_command + "%1 %1");

  const std::string updater = "\"" + UpdaterPath() + "\" " + kMarker + " --chrome-dev";
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> recorded;
  };
  // Every case, refused or not, is one start with the same reports. A stray extra argument turns
  // an on-demand check into a plain run, and refused token cases record no line.
  const Case cases[] = {
      {{}, {updater}},
      {{"-checkUpdateOnDemand"}, {updater + " --on-demand"}},
      {{"/checkUpdateOnDemand"}, {updater + " --on-demand"}},
      {{"checkUpdateOnDemand"}, {updater}},  // its first letter is taken for the mark
      {{"-checkUpdateOnDemand", "-x"}, {updater}},
      {{"-storeDmToken", "-" + sid + "\\Software\\Pelora", "-dmtoken"},
       {store_command + "abc-DEF_1.2+3/4= %1"}},
      {{"-storeDmToken", "-" + sid + "\\Software\\Pelora", "-spaced"}, {}},
      {{"-storeDmToken", "-" + sid + "\\Software\\Pelora", "-absent"}, {}},
      {{"-storeDmToken", "-S-1-5-18\\Software\\Pelora", "-dmtoken"}, {}},
      {{"-storeDmToken", "-" + sid + "\\\\Software\\Pelora", "-dmtoken"}, {}},
      {{"-storeDmToken"}, {}},
  };
  const sm::ScHandle service = OpenService(dev);
  for (const Case& c : cases) {
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments.front() + " ...";
    // Removing the record lets each case see only the lines its own start wrote.
    fs::remove(record_);
    EXPECT_EQ(StartAndWait(service, c.arguments), kOneJob) << label;
    EXPECT_EQ(Recorded(record_, c.recorded.size()), c.recorded) << label;
  }
  const auto messages = EventMessages();
  // Three of the cases are refused for their subkey and one, the spaced token, for its form.
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "storeDmToken refused: the user subkey is not under a user's SID"),
            3);
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "storeDmToken refused: the token has characters outside its form"),
            1);

  // A start argument that is given but empty fails the start.
  fs::remove(record_);
  // The failed start reports no running state and stops with exit code 0, the same reports the
  // frame test sees for a start that throws something other than a code.
  EXPECT_EQ(StartAndWait(service, {""}),
            (std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
                {sm::SERVICE_START_PENDING, 1, 0}, {sm::SERVICE_STOPPED, 0, 0}}));
  EXPECT_EQ(EventMessages().back(), "Service failed to start.");
  EXPECT_TRUE(Recorded(record_, 0).empty());
}

TEST_F(PusvcTest, TheStableServiceStartsTheUpdaterWithoutASwitch) {
  InstallBrowser(kInstallModes[0]);
  ASSERT_EQ(Pusvc("-install").exit_code, 0u);
  EXPECT_EQ(StartAndWait(OpenService(kInstallModes[0]), {"-checkUpdateOnDemand"}), kOneJob);
  const std::string on_demand = "\"" + UpdaterPath() + "\" " + kMarker + " --on-demand";
  EXPECT_EQ(Recorded(record_, 1), std::vector<std::string>{on_demand});

  // The same start as a person makes it with sc.
  fs::remove(record_);
  // The sc tool passes "-checkUpdateOnDemand" as a start argument, so the updater must get the
  // on-demand flag here too.
  const auto run = platform::testing::RunProgram(
      "\"" + std::string(PUSVC_BIN_DIR) + "/sc\" start pusvcm -checkUpdateOnDemand",
      root_.path() / "sc.txt");
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  EXPECT_EQ(Recorded(record_, 1), std::vector<std::string>{on_demand});
  sm::ServiceStatus status;
  // The line can be recorded before the service has stopped, so the status is polled afterwards
  // for up to about 10 s.
  for (int i = 0; i < 2000; ++i) {
    if (sm::QueryServiceStatus(OpenService(kInstallModes[0]), status) == sm::ERROR_SUCCESS &&
        status.current_state == sm::SERVICE_STOPPED) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status.current_state, sm::SERVICE_STOPPED);
}

TEST_F(PusvcTest, BadRegistryValuesRunNothing) {
  const InstallMode& beta = kInstallModes[1];
  // A pv of three numbers fails IsVersionText.
  InstallBrowser(beta, "1.2.3");
  auto run = Pusvc("-install --chrome-beta");
  // The install still goes ahead but prints why no scheduled task was made, and none exists after
  // it.
  EXPECT_NE(run.output.find("No scheduled task created: pv is not a version of four numbers\n"),
            std::string::npos)
      << run.output;
  std::vector<tasks::Task> all;
  ASSERT_EQ(tasks::ListTasks(all), tasks::ERROR_SUCCESS);
  EXPECT_TRUE(all.empty());
  const sm::ScHandle service = OpenService(beta);
  // A start with the bad pv still runs one job and stops normally; the problem goes to the event
  // log instead of the exit code.
  EXPECT_EQ(StartAndWait(service, {}), kOneJob);
  EXPECT_EQ(EventMessages().back(), "No updater started: pv is not a version of four numbers");

  // A store-dmtoken command without "%1".
  WriteSz("S-1-5-21-1-2-3-1001\\Software\\Pelora", "dmtoken", "abc", reg::Hive::kUsers);
  // Without "%1" there is no place for the token, so the command is refused and nothing is
  // recorded.
  WriteSz(beta.store_dmtoken_key, contract::values::kCommandLine,
          "\"" + std::string(PUSVC_TEST_RECORDER) + "\" --token");
  EXPECT_EQ(StartAndWait(service,
                         {"-storeDmToken", "-S-1-5-21-1-2-3-1001\\Software\\Pelora", "-dmtoken"}),
            kOneJob);
  EXPECT_EQ(EventMessages().back(), "storeDmToken refused: CommandLine has no %1");
  EXPECT_TRUE(Recorded(record_, 0).empty());
}

}  // namespace
}  // namespace pelora::update_service
