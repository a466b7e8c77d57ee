// The sc program over the service store, driven as a person would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/process/command_line.h"
#include "platform/process/testing/run_program.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "platform/service_manager/service_manager.h"

namespace pelora::platform::service_manager {
namespace {

// Each test gets a fresh platform root holding one demand-start service, svcSc, that runs the test
// service program. sc runs as a separate process over the same store.
class ScToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test service writes the arguments its service main receives, one per line, to this file.
    setenv("SERVICE_TEST_OUT", (root_.path() / "args.txt").c_str(), 1);
    ScHandle manager, service;
    ASSERT_EQ(OpenSCManager(SC_MANAGER_ALL_ACCESS, manager), ERROR_SUCCESS);
    // The program path is quoted so that a build path containing spaces still parses as one
    // program.
    ASSERT_EQ(CreateService(manager, "svcSc", "Sc test", SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                            process::QuoteArgument(SERVICE_TEST_PROGRAM), service),
              ERROR_SUCCESS);
  }
  void TearDown() override { unsetenv("SERVICE_TEST_OUT"); }
  // The arguments are appended verbatim after the quoted sc path, and the output is captured
  // through out.txt under the root.
  testing::ProgramRun Sc(const std::string& arguments) {
    return testing::RunProgram("\"" + std::string(SC_PROGRAM) + "\" " + arguments,
                               root_.path() / "out.txt");
  }
  testing::ScopedPlatformRoot root_;
};

TEST_F(ScToolTest, QueriesStartsStopsAndDeletes) {
  // The lower-case name still finds svcSc, and the reply shows the stored spelling. The service is
  // stopped and accepts no controls.
  auto run = Sc("query svcsc");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.output,
            "\nSERVICE_NAME: svcSc \n"
            "        TYPE               : 10  WIN32_OWN_PROCESS  \n"
            "        STATE              : 1  STOPPED \n"
            "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"
            "        WIN32_EXIT_CODE    : 0  (0x0)\n"
            "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
            "        CHECKPOINT         : 0x0\n"
            "        WAIT_HINT          : 0x0\n\n");
  // The quoted pair arrives as one argument, and the service main sees the service name before the
  // start arguments.
  run = Sc("start svcSc -checkUpdateOnDemand \"two words\"");
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  std::vector<std::string> args;
  std::ifstream in(root_.path() / "args.txt");
  for (std::string line; std::getline(in, line);) args.push_back(line);
  EXPECT_EQ(args, (std::vector<std::string>{"svcSc", "-checkUpdateOnDemand", "two words"}));
  // The first process still runs, so a second start fails with a non-zero exit.
  run = Sc("start svcSc");
  EXPECT_EQ(run.output,
            "[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n\n");
  EXPECT_NE(run.exit_code, 0u);
  // The service reports itself running on its own thread.
  for (int i = 0; i < 400 && Sc("query svcSc").output.find("4  RUNNING") == std::string::npos;
       ++i) {
  }
  // stop prints the status after the handler has returned, and that status must already show
  // STOPPED.
  run = Sc("stop svcSc");
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  EXPECT_NE(run.output.find("STATE              : 1  STOPPED"), std::string::npos);
  // The service is stopped, so deletion is immediate and the next query cannot open it.
  run = Sc("delete svcSc");
  EXPECT_EQ(run.output, "[SC] DeleteService SUCCESS\n");
  run = Sc("query svcSc");
  EXPECT_EQ(run.output,
            "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
            "The specified service does not exist as an installed service.\n\n");
  EXPECT_NE(run.exit_code, 0u);
  // Stopping a deleted service fails as well.
  EXPECT_NE(Sc("stop svcSc").exit_code, 0u);
}

}  // namespace
}  // namespace pelora::platform::service_manager
