/*
 * Drives the manager end to end in a fresh platform root: services are created, started as real
 * processes of the test service program, controlled, killed and deleted. Status is polled because
 * the service's thread reports asynchronously. The tests cover argument passing, per-start status
 * reports, failure exit codes, case-insensitive unique names, deferred deletion, access-list
 * checks for unelevated users, the dispatcher refusing a process the manager did not start, and
 * event log order.
 */
#include "platform/service_manager/service_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process/command_line.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "platform/service_manager/event_log.h"

namespace pelora::platform::service_manager {
namespace {

using testing::ScopedPlatformRoot;

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  // A missing file yields an empty vector.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ServiceStatus Status(const ScHandle& service) {
  ServiceStatus status;
  // A failed query counts as a test failure but still returns the default status, whose state 0
  // matches no real state.
  EXPECT_EQ(QueryServiceStatus(service, status), ERROR_SUCCESS);
  return status;
}

// Polls until the service reaches `state`; the service's own thread reports
// asynchronously.
bool WaitForState(const ScHandle& service, std::uint32_t state) {
  // 1000 tries at 5 ms apart bound the wait to roughly five seconds plus query time.
  for (int i = 0; i < 1000; ++i) {
    if (Status(service).current_state == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Each test has its own root. SERVICE_TEST_OUT tells the test service program where to write the
// arguments its service main receives.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = root_.path() / "service-args.txt";
    setenv("SERVICE_TEST_OUT", out_.c_str(), 1);
    ASSERT_EQ(OpenSCManager(SC_MANAGER_ALL_ACCESS, manager_), ERROR_SUCCESS);
  }
  void TearDown() override { unsetenv("SERVICE_TEST_OUT"); }

  ScHandle Create(std::string_view name, std::string binary = SERVICE_TEST_PROGRAM) {
    ScHandle service;
    EXPECT_EQ(CreateService(manager_, name, std::string(name) + " display", SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                            process::QuoteArgument(binary) + " placeholder", service),
              ERROR_SUCCESS);
    return service;
  }

  ScopedPlatformRoot root_;
  std::filesystem::path out_;
  ScHandle manager_;
};

TEST_F(ServiceManagerTest, StartRunsTheServiceMainWithItsArgumentsAndStopReachesItsHandler) {
  ScHandle service = Create("svcA");
  ASSERT_EQ(ChangeServiceDescription(service, "Keeps things."), ERROR_SUCCESS);
  ServiceConfig config;
  ASSERT_EQ(QueryServiceConfig(service, config), ERROR_SUCCESS);
  EXPECT_EQ(config.description, "Keeps things.");
  EXPECT_EQ(config.start_type, SERVICE_DEMAND_START);
  // Every created service runs under LocalSystem.
  EXPECT_EQ(config.account, "LocalSystem");
  EXPECT_EQ(Status(service).current_state, SERVICE_STOPPED);

  const std::vector<std::string> args{"-checkUpdateOnDemand", "a b"};
  // StartService returns once the process has reached the dispatcher, before RUNNING is reported,
  // so the test waits.
  ASSERT_EQ(StartService(service, args), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  EXPECT_EQ(Lines(out_), (std::vector<std::string>{"svcA", "-checkUpdateOnDemand", "a b"}));
  EXPECT_EQ(StartService(service, {}), ERROR_SERVICE_ALREADY_RUNNING);

  ServiceStatus status;
  // The test service accepts stop but not pause, so the pause control is refused.
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_PAUSE, status), ERROR_INVALID_SERVICE_CONTROL);
  ASSERT_EQ(ControlService(service, SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);
  // The returned status is the one in effect after the handler returned.
  EXPECT_EQ(status.current_state, SERVICE_STOPPED);
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, status), ERROR_SERVICE_NOT_ACTIVE);

  // A second start is a new process with its own reports.
  ASSERT_EQ(StartService(service, {}), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  ASSERT_EQ(ControlService(service, SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);

  std::vector<StatusReport> reports;
  ASSERT_EQ(ReadStatusReports(service, reports), ERROR_SUCCESS);
  std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>> seen;
  for (const auto& r : reports)
    seen.emplace_back(r.start, r.status.current_state, r.status.check_point);
  // Each start takes the next start number, 1 then 2. Within a start the check point is 1 while
  // start is pending and 2 while stop is pending, and each settled state reports 0.
  const decltype(seen) expected{{1, SERVICE_START_PENDING, 1}, {1, SERVICE_RUNNING, 0},
                                {1, SERVICE_STOP_PENDING, 2},  {1, SERVICE_STOPPED, 0},
                                {2, SERVICE_START_PENDING, 1}, {2, SERVICE_RUNNING, 0},
                                {2, SERVICE_STOP_PENDING, 2},  {2, SERVICE_STOPPED, 0}};
  EXPECT_EQ(seen, expected);
}

TEST_F(ServiceManagerTest, AFailedStartKeepsItsExitCode) {
  ScHandle service = Create("svcFail");
  // With the argument "fail" the service reaches the dispatcher, so the start succeeds, then stops
  // with exit code 5, and the manager keeps that code.
  ASSERT_EQ(StartService(service, std::vector<std::string>{"fail"}), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
  EXPECT_EQ(Status(service).win32_exit_code, 5u);
}

TEST_F(ServiceManagerTest, StartFailuresAreReported) {
  ScHandle missing = Create("svcMissing", (root_.path() / "absent").string());
  // A binary path that does not exist fails before any process runs and leaves the service
  // stopped.
  EXPECT_EQ(StartService(missing, {}), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Status(missing).current_state, SERVICE_STOPPED);
  // A program that never reaches the dispatcher.
  ScHandle stray = Create("svcStray", "/bin/true");
  // /bin/true exits without calling the dispatcher, so the start times out and the service is left
  // stopped.
  EXPECT_EQ(StartService(stray, {}), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(Status(stray).current_state, SERVICE_STOPPED);
}

TEST_F(ServiceManagerTest, AServiceProcessThatDiesIsSeenStopped) {
  ScHandle service = Create("svcDies");
  ASSERT_EQ(StartService(service, {}), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  // The test service writes its pid to the output path with ".pid" appended.
  const auto pid = Lines(out_.string() + ".pid");
  ASSERT_EQ(pid.size(), 1u);
  // SIGKILL gives the service no chance to report, so the manager must notice the dead process
  // itself and record ERROR_PROCESS_ABORTED.
  ASSERT_EQ(kill(std::stoi(pid[0]), SIGKILL), 0);
  ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
  EXPECT_EQ(Status(service).win32_exit_code, ERROR_PROCESS_ABORTED);
}

TEST_F(ServiceManagerTest, NamesAreUniqueAndDeletionWaitsForTheStop) {
  ScHandle service = Create("svcDel");
  ScHandle other;
  // The upper-case spelling collides with the existing name.
  EXPECT_EQ(CreateService(manager_, "SVCDEL", "x", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "x", other),
            ERROR_SERVICE_EXISTS);
  EXPECT_EQ(CreateService(manager_, "bad\\name", "x", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "x", other),
            ERROR_INVALID_NAME);
  EXPECT_EQ(OpenService(manager_, "nothing", SERVICE_ALL_ACCESS, other),
            ERROR_SERVICE_DOES_NOT_EXIST);
  // Opening with different case gives back the stored spelling.
  ASSERT_EQ(OpenService(manager_, "SvcDel", SERVICE_QUERY_STATUS, other), ERROR_SUCCESS);
  EXPECT_EQ(other.service_name(), "svcDel");

  ASSERT_EQ(StartService(service, {}), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  ASSERT_EQ(DeleteService(service), ERROR_SUCCESS);
  // Deleting a running service only marks it, so a second delete and a new service of that name
  // both report the mark.
  EXPECT_EQ(DeleteService(service), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(CreateService(manager_, "svcDel", "y", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "x", other),
            ERROR_SERVICE_MARKED_FOR_DELETE);
  ServiceStatus status;
  // The stop ends the process, and the marked service then disappears.
  ASSERT_EQ(ControlService(service, SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);
  EXPECT_EQ(OpenService(manager_, "svcDel", SERVICE_ALL_ACCESS, other),
            ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, SignedInUsersGetWhatTheAccessListGrants) {
  ScHandle service = Create("svcAcl");
  SecurityDescriptor descriptor;
  ASSERT_EQ(QueryServiceObjectSecurity(service, descriptor), ERROR_SUCCESS);
  ASSERT_TRUE(descriptor.dacl_present);

  // As an unelevated user, the default access list allows a status query but not a start, and the
  // manager opens only for connect.
  ScopedPlatformRoot::BecomeUser();
  ScHandle manager, handle;
  EXPECT_EQ(OpenSCManager(SC_MANAGER_ALL_ACCESS, manager), ERROR_ACCESS_DENIED);
  ASSERT_EQ(OpenSCManager(SC_MANAGER_CONNECT, manager), ERROR_SUCCESS);
  EXPECT_EQ(OpenService(manager, "svcAcl", SERVICE_QUERY_STATUS, handle), ERROR_SUCCESS);
  EXPECT_EQ(OpenService(manager, "svcAcl", SERVICE_START, handle), ERROR_ACCESS_DENIED);

  ScopedPlatformRoot::BecomeElevated();
  const ExplicitAccess entry{SERVICE_START | READ_CONTROL, AccessMode::kSet,
                             kSidAuthenticatedUsers};
  // Adds start and read rights for Authenticated Users, keeping the other trustees' entries.
  ASSERT_EQ(SetEntriesInAcl({&entry, 1}, descriptor.dacl, descriptor.dacl), ERROR_SUCCESS);
  ASSERT_EQ(SetServiceObjectSecurity(service, descriptor), ERROR_SUCCESS);
  // A default SecurityDescriptor has no access list and is rejected.
  EXPECT_EQ(SetServiceObjectSecurity(service, SecurityDescriptor{}), ERROR_INVALID_SECURITY_DESCR);

  ScopedPlatformRoot::BecomeUser();
  ASSERT_EQ(OpenService(manager, "svcAcl", SERVICE_START | READ_CONTROL, handle), ERROR_SUCCESS);
  ASSERT_EQ(QueryServiceObjectSecurity(handle, descriptor), ERROR_SUCCESS);
  // Rights that no entry grants the user stay denied.
  for (const Access denied : {SERVICE_STOP, DELETE, SERVICE_CHANGE_CONFIG, WRITE_DAC}) {
    ScHandle h;
    EXPECT_EQ(OpenService(manager, "svcAcl", denied, h), ERROR_ACCESS_DENIED) << denied;
  }
  EXPECT_EQ(DeleteService(handle), ERROR_ACCESS_DENIED);  // the handle lacks the right
  // The start works through the user's handle, and the test returns to elevated rights to wait and
  // stop.
  ASSERT_EQ(StartService(handle, {}), ERROR_SUCCESS);
  ScopedPlatformRoot::BecomeElevated();
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  ServiceStatus status;
  ASSERT_EQ(ControlService(service, SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);
}

TEST(ServiceDispatcher, AProcessNotStartedByTheManagerEndsAtOnce) {
  ScopedPlatformRoot root;
  // Run directly, outside the manager, the test program prints the dispatcher's error code and
  // exits non-zero.
  FILE* out = popen(SERVICE_TEST_PROGRAM, "r");
  ASSERT_NE(out, nullptr);
  char line[32] = {};
  ASSERT_NE(fgets(line, sizeof line, out), nullptr);
  EXPECT_EQ(std::string(line), std::to_string(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) + "\n");
  EXPECT_NE(pclose(out), 0);
}

TEST(EventLog, RecordsAreKeptInOrder) {
  ScopedPlatformRoot root;
  // A source can be registered only for the local host, given as null.
  EXPECT_FALSE(event_log::RegisterEventSource("otherhost", "svc").is_open());
  auto source = event_log::RegisterEventSource(nullptr, "pusvcm");
  ASSERT_TRUE(source.is_open());
  const std::vector<std::string> first{"pusvcm", "Service failed to start."};
  // The newline and "12:" inside the text check that strings survive the length-prefixed list
  // encoding.
  const std::vector<std::string> second{"pusvcm", "line\nwith 12: colon"};
  ASSERT_TRUE(
      event_log::ReportEvent(source, event_log::EVENTLOG_ERROR_TYPE, 0, 0, nullptr, first, {}));
  ASSERT_TRUE(
      event_log::ReportEvent(source, event_log::EVENTLOG_WARNING_TYPE, 2, 7, nullptr, second, {}));
  event_log::DeregisterEventSource(source);
  // After deregistration the old handle adds nothing, as the count of two below confirms.
  EXPECT_FALSE(event_log::ReportEvent(source, 1, 0, 0, nullptr, first, {}));
  const auto records = event_log::ReadEventLog();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].source, "pusvcm");
  EXPECT_EQ(records[0].type, event_log::EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].strings, first);
  EXPECT_EQ(records[1].strings, second);
  EXPECT_EQ(records[1].event_id, 7u);
  // Record numbers rise in the order the records were written.
  EXPECT_LT(records[0].record_number, records[1].record_number);
}

}  // namespace
}  // namespace pelora::platform::service_manager
