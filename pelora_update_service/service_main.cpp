/*
 * Decides from its command line whether pusvc runs as a service or installs or removes one.
 * InitInstance returns early when not elevated. Otherwise it picks the install row from the
 * arguments, printing any complaint to stdout, and publishes that row through InstallDetails
 * before anything else reads it. A first argument that is missing, empty or not led by '-' or '/'
 * goes to RunAsService, which hands a CPeloraUpdateService to CServiceBase and blocks in the
 * dispatcher. "install" or "uninstall", in any case, runs the matching service and scheduled-task
 * steps; any other word does nothing.
 */
#include "pelora_update_service/service_main.h"

#include <cstdio>
#include <memory>

#include "pelora_update_service/install_modes.h"
#include "pelora_update_service/pelora_update_service.h"
#include "pelora_update_service/service_installer.h"
#include "platform/process/elevation.h"

namespace pelora::update_service {
namespace {

namespace sm = pelora::platform::service_manager;

// CServiceBase::ServiceMain goes into the table as a plain function pointer, so the instance it
// serves is registered through SetRunning first. It is cleared again before the unique_ptr
// destroys the service at the end of this scope.
void RunAsService(const install_static::InstallMode& mode) {
  auto stop_event = std::make_unique<ManualResetEvent>();
  auto service = std::make_unique<CPeloraUpdateService>(mode.service_name, std::move(stop_event));
  CServiceBase::SetRunning(service.get());
  // Copied so that c_str() gives a NUL-terminated name that lives as long as the dispatcher call
  // using the table.
  const std::string name(mode.service_name);
  // The all-null entry marks the end of the table.
  const sm::ServiceTableEntry table[] = {{name.c_str(), &CServiceBase::ServiceMain},
                                         {nullptr, nullptr}};
  sm::StartServiceCtrlDispatcher(table);
  // The job's thread may still be returning; it no longer touches the service.
  CServiceBase::SetRunning(nullptr);
}

}  // namespace

bool CServiceMain::InitInstance() {
  CWinApp::InitInstance();
  if (!pelora::platform::IsElevated()) return false;
  const auto& mode = install_static::SelectInstallMode(args(), stdout);
  install_static::InstallDetails::Set(std::make_unique<install_static::InstallDetails>(mode));

  // args()[0] is the program. The installed binary path "\"pusvc\" placeholder --chrome-beta"
  // gives first == "placeholder", which takes the service path, while the switch stays third,
  // where SelectInstallMode looks for it.
  const bool has_first = args().size() >= 2;
  const std::string_view first = has_first ? args()[1] : std::string_view();
  if (!has_first || first.empty() || (first[0] != '-' && first[0] != '/')) {
    RunAsService(mode);
    return false;
  }
  // Only the leading mark is dropped: "/INSTALL" matches "install", while "-xinstall" and
  // "-INSTALLX" match neither and fall through with no change.
  const std::string_view word = first.substr(1);
  if (install_static::EqualsIgnoringAsciiCase(word, "install")) {
    // Removing first lets a repeated install replace the old service; on a first install this step
    // only prints its failure to open the service.
    UninstallService(mode.service_name);
    InstallService(mode.service_name, mode.display_name);
    SetServiceDacl();
    CreateScheduledTasks();
  } else if (install_static::EqualsIgnoringAsciiCase(word, "uninstall")) {
    // The stop is requested before the service is deleted.
    RequestServiceStop(mode.service_name);
    UninstallService(mode.service_name);
    DeleteScheduledTasks();
  }
  std::fflush(stdout);
  return false;
}

}  // namespace pelora::update_service
