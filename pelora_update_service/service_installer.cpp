/*
 * Carries out the install and uninstall steps for the channel row held by InstallDetails, so
 * InstallDetails::Set must run before any of them. InstallService registers this program as a
 * demand-start service and SetServiceDacl lets signed-in users start it. CreateScheduledTasks
 * registers a daily task and a logon task that start the updater, and the two uninstall functions
 * remove the service and the tasks. Each step prints its result and returns at its first failure.
 * RequestServiceStop is also called by the running service to stop itself.
 */
#include "pelora_update_service/service_installer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "pelora_update_contract/channel_facts.h"
#include "pelora_update_service/install_modes.h"
#include "pelora_update_service/run_command_line.h"
#include "pelora_update_service/updater_path.h"
#include "platform/service_manager/service_manager.h"

namespace pelora::update_service {
namespace {

namespace sm = pelora::platform::service_manager;

// GetModuleFileName's buffer, in characters.
constexpr std::size_t kModulePathChars = 260;
constexpr auto kStopPoll = std::chrono::milliseconds(1000);

const install_static::InstallMode& Mode() { return install_static::InstallDetails::Get().mode(); }

std::string Text(std::string_view view) { return std::string(view); }

void PrintCode(const char* format, std::uint32_t code) {
  std::printf(format, static_cast<unsigned long>(code));
}

// The program's own full path; false with the error code when it does not
// fit the buffer or cannot be read.
bool ModulePath(std::string& path, std::uint32_t& error) {
  // The path comes from the /proc/self/exe link. A path of 260 characters or more is rejected.
  std::error_code ec;
  path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) {
    error = sm::ERROR_FILE_NOT_FOUND;
    return false;
  }
  if (path.size() >= kModulePathChars) {
    error = sm::ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  return true;
}

void RunTaskCommand(const std::string& command_line) {
  // Here the limit is checked on bytes, and RunCommandLine checks the UTF-16 length again. Waiting
  // makes each schtasks run finish before the next starts, and its result is not checked.
  if (command_line.size() >= kCommandLineBufferChars) {
    std::printf("The schtasks command line is longer than %zu characters\n",
                kCommandLineBufferChars - 1);
    return;
  }
  RunCommandLine(command_line, true);
}

}  // namespace

void InstallService(std::string_view service_name, std::string_view display_name) {
  std::string program;
  std::uint32_t error = 0;
  if (!ModulePath(program, error)) {
    PrintCode("GetModuleFileName failed (ERR: 0x%08lx)\n", error);
    return;
  }
  // The path is wrapped in double quotes below, so a quote inside it would end the quoted program
  // early.
  if (!IsQuotableText(program)) {
    std::printf("The program path holds a quote or a control character\n");
    return;
  }
  std::string binary_path = "\"" + program + "\"";
  // The extra word fills the second position so that the channel switch is third on the command
  // line, the position SelectInstallMode compares.
  if (!Mode().channel_switch.empty()) binary_path += " placeholder " + Text(Mode().channel_switch);

  sm::ScHandle manager;
  if (const auto e =
          sm::OpenSCManager(sm::SC_MANAGER_CONNECT | sm::SC_MANAGER_CREATE_SERVICE, manager);
      e != sm::ERROR_SUCCESS) {
    PrintCode("OpenSCManager failed (ERR: 0x%08lx)\n", e);
    return;
  }
  sm::ScHandle service;
  if (const auto e = sm::CreateService(manager, service_name, display_name,
                                       sm::SERVICE_QUERY_STATUS | sm::SERVICE_CHANGE_CONFIG,
                                       sm::SERVICE_WIN32_OWN_PROCESS, sm::SERVICE_DEMAND_START,
                                       sm::SERVICE_ERROR_NORMAL, binary_path, service);
      e != sm::ERROR_SUCCESS) {
    PrintCode("CreateService failed (ERR: 0x%08lx)\n", e);
    return;
  }
  // The result of setting the description is not checked, and installation counts as done once the
  // service exists.
  sm::ChangeServiceDescription(service, kServiceDescription);
  std::printf("%s is installed.\n", Text(service_name).c_str());
}

void UninstallService(std::string_view service_name) {
  const std::string name(service_name);
  sm::ScHandle manager;
  if (const auto e = sm::OpenSCManager(sm::SC_MANAGER_CONNECT, manager); e != sm::ERROR_SUCCESS) {
    PrintCode("OpenSCManager failed (ERR: 0x%08lx)\n", e);
    return;
  }
  sm::ScHandle service;
  if (const auto e = sm::OpenService(
          manager, name, sm::SERVICE_STOP | sm::SERVICE_QUERY_STATUS | sm::DELETE, service);
      e != sm::ERROR_SUCCESS) {
    PrintCode("OpenService failed (ERR: 0x%08lx)\n", e);
    return;
  }
  sm::ServiceStatus status;
  // If the stop request is refused, the wait is skipped and the service is still deleted.
  if (sm::ControlService(service, sm::SERVICE_CONTROL_STOP, status) == sm::ERROR_SUCCESS) {
    std::printf("Stopping %s.", name.c_str());
    std::fflush(stdout);
    // Polls once a second while the state is stop pending, printing a dot each time. A failed
    // query ends the wait with the last known state. Example: a stop that takes 2.5 s prints
    // "Stopping X..." and then "X is stopped."
    while (true) {
      std::this_thread::sleep_for(kStopPoll);
      if (sm::QueryServiceStatus(service, status) != sm::ERROR_SUCCESS) break;
      if (status.current_state != sm::SERVICE_STOP_PENDING) break;
      std::printf(".");
      std::fflush(stdout);
    }
    std::printf(status.current_state == sm::SERVICE_STOPPED ? "\n%s is stopped.\n"
                                                            : "\n%s failed to stop.\n",
                name.c_str());
  }
  if (const auto e = sm::DeleteService(service); e != sm::ERROR_SUCCESS) {
    PrintCode("DeleteService failed (ERR: 0x%08lx)\n", e);
    return;
  }
  std::printf("%s is removed.\n", name.c_str());
}

void SetServiceDacl() {
  sm::ScHandle manager, service;
  if (const auto e = sm::OpenSCManager(sm::SC_MANAGER_ALL_ACCESS, manager);
      e != sm::ERROR_SUCCESS) {
    std::printf("OpenSCManager failed (%d)\n", static_cast<int>(e));
    return;
  }
  if (const auto e =
          sm::OpenService(manager, Mode().service_name, sm::READ_CONTROL | sm::WRITE_DAC, service);
      e != sm::ERROR_SUCCESS) {
    std::printf("OpenService failed (%d)\n", static_cast<int>(e));
    return;
  }
  sm::SecurityDescriptor old_descriptor;
  if (const auto e = sm::QueryServiceObjectSecurity(service, old_descriptor);
      e != sm::ERROR_SUCCESS) {
    std::printf("QueryServiceObjectSecurity failed (%d)\n", static_cast<int>(e));
    return;
  }
  // A descriptor without a DACL is reported as ERROR_INVALID_SECURITY_DESCR and is left unchanged.
  if (!old_descriptor.dacl_present) {
    std::printf("GetSecurityDescriptorDacl failed(%d)\n",
                static_cast<int>(sm::ERROR_INVALID_SECURITY_DESCR));
    return;
  }
  // Signed-in users may start the service and read its access list. The
  // trustee is the group's well-known SID: its display name is localised.
  const sm::ExplicitAccess entry{sm::SERVICE_START | sm::READ_CONTROL, sm::AccessMode::kSet,
                                 sm::kSidAuthenticatedUsers};
  // Granting start to signed-in users is what lets them trigger OnStart, including storeDmToken
  // with arguments of their own choosing.
  sm::SecurityDescriptor descriptor;
  if (const auto e = sm::SetEntriesInAcl({&entry, 1}, old_descriptor.dacl, descriptor.dacl);
      e != sm::ERROR_SUCCESS) {
    std::printf("SetEntriesInAcl failed(%d)\n", static_cast<int>(e));
    return;
  }
  descriptor.revision = sm::SecurityDescriptor::kRevision;
  descriptor.dacl_present = true;
  descriptor.dacl_defaulted = false;
  if (const auto e = sm::SetServiceObjectSecurity(service, descriptor); e != sm::ERROR_SUCCESS) {
    std::printf("SetServiceObjectSecurity failed(%d)\n", static_cast<int>(e));
    return;
  }
  std::printf("Service DACL updated successfully\n");
}

void CreateScheduledTasks() {
  std::string problem;
  const std::string path = GetUpdaterPath(Mode(), &problem);
  if (path.empty()) {
    std::printf("No scheduled task created: %s\n", problem.c_str());
    return;
  }
  std::string common = "schtasks.exe /create /RU SYSTEM /F /RL HIGHEST /TR \"'" + path + "' " +
                       Text(pelora::update_contract::kUpdaterLaunchMarker);
  if (!Mode().channel_switch.empty()) common += " " + Text(Mode().channel_switch);
  common += "\"";
  // The daily task repeats every 60 minutes for 24 hours, and the logon task starts five minutes
  // after logon. /F replaces an existing task of the same name.
  RunTaskCommand(common + " /TN " + Text(Mode().daily_task) + " /SC DAILY /DU 24:00 /RI 60");
  RunTaskCommand(common + " /TN " + Text(Mode().logon_task) + " /SC ONLOGON /DELAY 0005:00");
}

void RequestServiceStop(std::string_view service_name) {
  sm::ScHandle manager, service;
  // The stop is sent only if both opens succeed.
  if (sm::OpenSCManager(sm::SC_MANAGER_ALL_ACCESS, manager) == sm::ERROR_SUCCESS &&
      sm::OpenService(manager, service_name, sm::SERVICE_ALL_ACCESS, service) == sm::ERROR_SUCCESS) {
    sm::ServiceStatus status;
    sm::ControlService(service, sm::SERVICE_CONTROL_STOP, status);
  }
}

void DeleteScheduledTasks() {
  // Each delete runs even if the other fails, and neither result is checked.
  RunTaskCommand("schtasks.exe /delete /F /TN " + Text(Mode().daily_task));
  RunTaskCommand("schtasks.exe /delete /F /TN " + Text(Mode().logon_task));
}

}  // namespace pelora::update_service
