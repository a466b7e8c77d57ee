// A service for the tests. Its main writes its arguments, one per line, to
// the file named by SERVICE_TEST_OUT, then reports running; the start
// argument "fail" makes it report stopped with exit code 5 instead. A stop
// control reports stop pending, then stopped. Its process id goes to
// SERVICE_TEST_OUT.pid. Without the manager it prints
// the dispatcher's result.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/service_manager/dispatcher.h"

namespace sm = pelora::platform::service_manager;

namespace {

sm::StatusHandle g_handle = 0;

void Report(std::uint32_t state, std::uint32_t exit_code, std::uint32_t check_point) {
  sm::ServiceStatus status;
  status.service_type = sm::SERVICE_WIN32_OWN_PROCESS;
  status.current_state = state;
  status.controls_accepted = state == sm::SERVICE_RUNNING ? sm::SERVICE_ACCEPT_STOP : 0;
  status.win32_exit_code = exit_code;
  status.check_point = check_point;
  sm::SetServiceStatus(g_handle, status);
}

void Handler(std::uint32_t control) {
  if (control != sm::SERVICE_CONTROL_STOP) return;
  Report(sm::SERVICE_STOP_PENDING, 0, 2);
  Report(sm::SERVICE_STOPPED, 0, 0);
}

void Main(std::uint32_t argc, char** argv) {
  g_handle = sm::RegisterServiceCtrlHandler(argv[0], Handler);
  if (const char* out_name = std::getenv("SERVICE_TEST_OUT")) {
    if (std::FILE* out = std::fopen(out_name, "w")) {
      for (std::uint32_t i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
      std::fclose(out);
    }
    if (std::FILE* pid = std::fopen((std::string(out_name) + ".pid").c_str(), "w")) {
      std::fprintf(pid, "%d\n", static_cast<int>(getpid()));
      std::fclose(pid);
    }
  }
  Report(sm::SERVICE_START_PENDING, 0, 1);
  if (argc > 1 && std::string_view(argv[1]) == "fail") {
    Report(sm::SERVICE_STOPPED, 5, 0);
    return;
  }
  Report(sm::SERVICE_RUNNING, 0, 0);
}

}  // namespace

int main() {
  const sm::ServiceTableEntry table[] = {{"ignored", Main}, {nullptr, nullptr}};
  const auto result = sm::StartServiceCtrlDispatcher(table);
  std::printf("%u\n", result);
  return result == sm::ERROR_SUCCESS ? 0 : 3;
}
