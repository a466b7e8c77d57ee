// The service frame's status reports and event-log entries, through a small
// service built on it and started by the service manager.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process/command_line.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "platform/service_manager/event_log.h"
#include "platform/service_manager/service_manager.h"

namespace pelora::update_service {
namespace {

namespace sm = pelora::platform::service_manager;
using Reports = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>;

// Creates the "frametest" service with the quoted path of the test program for every test. It then
// starts the service with arguments that pick its failure.
class ServiceFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sm::OpenSCManager(sm::SC_MANAGER_ALL_ACCESS, manager_), sm::ERROR_SUCCESS);
    ASSERT_EQ(sm::CreateService(manager_, "frametest", "Frame test", sm::SERVICE_ALL_ACCESS,
                                sm::SERVICE_WIN32_OWN_PROCESS, sm::SERVICE_DEMAND_START,
                                sm::SERVICE_ERROR_NORMAL,
                                platform::process::QuoteArgument(FRAME_TEST_SERVICE), service_),
              sm::ERROR_SUCCESS);
  }
  // Polls up to 2000 × 5 ms, about 10 s, and returns false if the state never appears.
  bool WaitFor(std::uint32_t state) {
    sm::ServiceStatus status;
    for (int i = 0; i < 2000; ++i) {
      if (sm::QueryServiceStatus(service_, status) == sm::ERROR_SUCCESS &&
          status.current_state == state) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // All reports since the service was created are returned, not just the latest start's.
  Reports Seen() {
    std::vector<sm::StatusReport> reports;
    EXPECT_EQ(sm::ReadStatusReports(service_, reports), sm::ERROR_SUCCESS);
    Reports seen;
    for (const auto& r : reports) {
      seen.emplace_back(r.status.current_state, r.status.check_point, r.status.win32_exit_code);
    }
    return seen;
  }
  // Formats the newest record as "source: message"; an empty log gives "".
  static std::string LastEvent() {
    const auto records = platform::event_log::ReadEventLog();
    return records.empty() ? "" : records.back().source + ": " + records.back().strings.at(1);
  }

  // Declared before the handles, so the root exists when SetUp opens the manager, and the handles
  // are destroyed before it.
  platform::testing::ScopedPlatformRoot root_;
  sm::ScHandle manager_, service_;
};

TEST_F(ServiceFrameTest, AStartThatThrowsACodeStopsWithIt) {
  ASSERT_EQ(sm::StartService(service_, std::vector<std::string>{"-code5"}), sm::ERROR_SUCCESS);
  ASSERT_TRUE(WaitFor(sm::SERVICE_STOPPED));
  // The thrown 5 becomes the stopped report's exit code, and no running report is made.
  EXPECT_EQ(Seen(), (Reports{{sm::SERVICE_START_PENDING, 1, 0}, {sm::SERVICE_STOPPED, 0, 5}}));
  EXPECT_EQ(LastEvent(), "frametest: Service Start failed w/err 0x00000005");

  ASSERT_EQ(sm::StartService(service_, std::vector<std::string>{"-other"}), sm::ERROR_SUCCESS);
  ASSERT_TRUE(WaitFor(sm::SERVICE_STOPPED));
  // An exception that is not a code stops the service with exit code 0 and a generic event
  // message.
  EXPECT_EQ(Seen().back(),
            (std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>{sm::SERVICE_STOPPED, 0, 0}));
  EXPECT_EQ(LastEvent(), "frametest: Service failed to start.");
}

TEST_F(ServiceFrameTest, AFailedStopReturnsToTheStateBefore) {
  ASSERT_EQ(sm::StartService(service_, std::vector<std::string>{"-stopfails"}), sm::ERROR_SUCCESS);
  ASSERT_TRUE(WaitFor(sm::SERVICE_RUNNING));
  sm::ServiceStatus status;
  ASSERT_EQ(sm::ControlService(service_, sm::SERVICE_CONTROL_STOP, status), sm::ERROR_SUCCESS);
  // The failed stop puts the service back in running; 1234 is 0x4d2 in the event text.
  EXPECT_EQ(status.current_state, sm::SERVICE_RUNNING);
  EXPECT_EQ(LastEvent(), "frametest: Service Stop failed w/err 0x000004d2");
  // The second stop succeeds because OnStop cleared its flag before throwing the first time.
  ASSERT_EQ(sm::ControlService(service_, sm::SERVICE_CONTROL_STOP, status), sm::ERROR_SUCCESS);
  EXPECT_EQ(status.current_state, sm::SERVICE_STOPPED);
  // Pending reports take the counter in turn; running and stopped carry 0.
  EXPECT_EQ(Seen(), (Reports{{sm::SERVICE_START_PENDING, 1, 0},
                             {sm::SERVICE_RUNNING, 0, 0},
                             {sm::SERVICE_STOP_PENDING, 2, 0},
                             {sm::SERVICE_RUNNING, 0, 0},
                             {sm::SERVICE_STOP_PENDING, 3, 0},
                             {sm::SERVICE_STOPPED, 0, 0}}));
}

}  // namespace
}  // namespace pelora::update_service
