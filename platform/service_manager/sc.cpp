// sc: shows and drives the services of the service control manager, in the
// syntax of the Windows tool for the forms it offers:
//   sc query <name>
//   sc start <name> [arguments...]
//   sc stop <name>
//   sc delete <name>
// On failure it prints the failed call and the error, and exits with the
// error code (1 when the code does not fit an exit status).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/service_manager/service_manager.h"

namespace {

namespace sm = pelora::platform::service_manager;

// Turns an error code into the message that Fail prints. A code missing from the table falls back
// to "Error <n>.", so 1234 gives "Error 1234.".
std::string ErrorText(sm::Win32Error e) {
  static const std::map<sm::Win32Error, std::string> texts{
      {sm::ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {sm::ERROR_ACCESS_DENIED, "Access is denied."},
      {sm::ERROR_INVALID_NAME,
       "The filename, directory name, or volume label syntax is incorrect."},
      {sm::ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
      {sm::ERROR_SERVICE_REQUEST_TIMEOUT,
       "The service did not respond to the start or control request in a timely fashion."},
      {sm::ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
      {sm::ERROR_SERVICE_DISABLED,
       "The service cannot be started, either because it is disabled or because it has no enabled "
       "devices associated with it."},
      {sm::ERROR_SERVICE_DOES_NOT_EXIST,
       "The specified service does not exist as an installed service."},
      {sm::ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
       "The service cannot accept control messages at this time."},
      {sm::ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
      {sm::ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
      {sm::ERROR_DATABASE_DOES_NOT_EXIST, "The database specified does not exist."},
  };
  const auto it = texts.find(e);
  return it == texts.end() ? "Error " + std::to_string(e) + "." : it->second;
}

// Prints the failed call with its code and text, then picks the exit status. Codes 1 to 255 pass
// through unchanged. Code 0 becomes 1 because 0 would read as success, and a code above 255 also
// becomes 1 because a process exit status keeps only its low byte.
int Fail(const std::string& call, sm::Win32Error e) {
  std::printf("[SC] %s FAILED %u:\n\n%s\n\n", call.c_str(), e, ErrorText(e).c_str());
  return e != 0 && e <= 255 ? static_cast<int>(e) : 1;
}

// Names a state for the STATE line; any value other than the seven listed prints UNKNOWN.
const char* StateName(std::uint32_t state) {
  switch (state) {
    case sm::SERVICE_STOPPED:
      return "STOPPED";
    case sm::SERVICE_START_PENDING:
      return "START_PENDING";
    case sm::SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case sm::SERVICE_RUNNING:
      return "RUNNING";
    case sm::SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case sm::SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case sm::SERVICE_PAUSED:
      return "PAUSED";
  }
  return "UNKNOWN";
}

// Each of the three flags in parentheses comes from one bit of controls_accepted. TYPE names only
// WIN32_OWN_PROCESS and leaves the name blank after the hex value for any other type.
void PrintStatus(const std::string& name, const sm::ServiceStatus& s) {
  const std::uint32_t a = s.controls_accepted;
  std::printf("\nSERVICE_NAME: %s \n", name.c_str());
  std::printf("        TYPE               : %-2x  %s  \n", s.service_type,
              s.service_type == sm::SERVICE_WIN32_OWN_PROCESS ? "WIN32_OWN_PROCESS" : "");
  std::printf("        STATE              : %u  %s \n", s.current_state,
              StateName(s.current_state));
  std::printf("                                (%s, %s, %s)\n",
              a & sm::SERVICE_ACCEPT_STOP ? "STOPPABLE" : "NOT_STOPPABLE",
              a & sm::SERVICE_ACCEPT_PAUSE_CONTINUE ? "PAUSABLE" : "NOT_PAUSABLE",
              a & sm::SERVICE_ACCEPT_SHUTDOWN ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
  std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", s.win32_exit_code, s.win32_exit_code);
  std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", s.service_specific_exit_code,
              s.service_specific_exit_code);
  std::printf("        CHECKPOINT         : 0x%x\n", s.check_point);
  std::printf("        WAIT_HINT          : 0x%x\n\n", s.wait_hint);
}

}  // namespace

int main(int argc, char** argv) {
  // Every command needs a command word and a service name, so fewer than three arguments (program
  // name included) prints usage and exits with 1.
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 3) {
    std::printf(
        "DESCRIPTION:\n        SC is a command line program used for communicating with the\n"
        "        Service Control Manager and services.\n"
        "USAGE:\n        sc query|start|stop|delete [service name] [arguments...]\n");
    return 1;
  }
  const std::string& command = args[1];
  const std::string& name = args[2];
  sm::ScHandle manager;
  // Only connect access is asked of the manager, which needs no elevation; the rights each command
  // needs are asked when it opens the service.
  if (const auto e = sm::OpenSCManager(sm::SC_MANAGER_CONNECT, manager); e != sm::ERROR_SUCCESS) {
    return Fail("OpenSCManager", e);
  }
  sm::ScHandle service;
  sm::ServiceStatus status;
  if (command == "query") {
    if (const auto e = sm::OpenService(manager, name, sm::SERVICE_QUERY_STATUS, service);
        e != sm::ERROR_SUCCESS) {
      // The query command reports an open failure under a different call name from the other
      // commands.
      return Fail("EnumQueryServicesStatus:OpenService", e);
    }
    if (const auto e = sm::QueryServiceStatus(service, status); e != sm::ERROR_SUCCESS) {
      return Fail("QueryServiceStatus", e);
    }
    // The printed name is the handle's, which OpenService takes from the stored row rather than
    // from the typed argument.
    PrintStatus(service.service_name(), status);
    return 0;
  }
  if (command == "start") {
    if (const auto e =
            sm::OpenService(manager, name, sm::SERVICE_START | sm::SERVICE_QUERY_STATUS, service);
        e != sm::ERROR_SUCCESS) {
      return Fail("OpenService", e);
    }
    // Everything after the service name is passed on as start arguments; with none, the list is
    // empty.
    const std::vector<std::string> arguments(args.begin() + 3, args.end());
    if (const auto e = sm::StartService(service, arguments); e != sm::ERROR_SUCCESS) {
      return Fail("StartService", e);
    }
    // StartService returns only once the process has connected to its dispatcher, so this status
    // is read after that point. SERVICE_QUERY_STATUS was requested at open time so that this read
    // is allowed.
    sm::QueryServiceStatus(service, status);
    PrintStatus(service.service_name(), status);
    return 0;
  }
  if (command == "stop") {
    if (const auto e =
            sm::OpenService(manager, name, sm::SERVICE_STOP | sm::SERVICE_QUERY_STATUS, service);
        e != sm::ERROR_SUCCESS) {
      return Fail("OpenService", e);
    }
    // For a stop, ControlService waits until the control is handled or the service stops, and
    // fills status with the last state it read.
    if (const auto e = sm::ControlService(service, sm::SERVICE_CONTROL_STOP, status);
        e != sm::ERROR_SUCCESS) {
      return Fail("ControlService", e);
    }
    PrintStatus(service.service_name(), status);
    return 0;
  }
  if (command == "delete") {
    if (const auto e = sm::OpenService(manager, name, sm::DELETE, service);
        e != sm::ERROR_SUCCESS) {
      return Fail("OpenService", e);
    }
    // A service that is not stopped is only marked for deletion, yet both cases print SUCCESS.
    if (const auto e = sm::DeleteService(service); e != sm::ERROR_SUCCESS)
      return Fail("DeleteService", e);
    std::printf("[SC] DeleteService SUCCESS\n");
    return 0;
  }
  // An unknown command word exits with 1, after the manager was already opened.
  std::printf("[SC] Unknown command: %s\n", command.c_str());
  return 1;
}
