// The service side of the service control manager, for a process that the
// manager started: the dispatcher runs the service main on a thread of its
// own and the control handler on the calling thread, and every status report
// is recorded in the store.
#pragma once

#include <cstdint>

#include "platform/service_manager/service_manager.h"

namespace pelora::platform::service_manager {

using ServiceMainFunction = void (*)(std::uint32_t argc, char** argv);
using HandlerFunction = void (*)(std::uint32_t control);

struct ServiceTableEntry {
  const char* service_name;
  ServiceMainFunction service_proc;
};

// Names the service that the manager started this process for; set by the
// manager in the service's environment.
inline constexpr const char* kServiceProcessVariable = "PELORA_SCM_SERVICE";

// `table` ends with an entry of two null pointers. Returns once the service
// has reported SERVICE_STOPPED, or at once with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the manager did not start this
// process. The service main receives the service name, then the start
// arguments.
Win32Error StartServiceCtrlDispatcher(const ServiceTableEntry* table);

// A status handle, 0 on failure (the name is not the dispatched service).
using StatusHandle = std::uintptr_t;
StatusHandle RegisterServiceCtrlHandler(const char* service_name, HandlerFunction handler);

// Records the status as the service's current one and in its report list.
// false with a null handle.
bool SetServiceStatus(StatusHandle handle, const ServiceStatus& status);

}  // namespace pelora::platform::service_manager
