// The service control manager: services with their configuration, access
// list and status, kept in the platform store under PELORA_PLATFORM_ROOT.
// Starting a service runs its binary path as a process that calls
// StartServiceCtrlDispatcher (dispatcher.h); controls reach that process as a
// signal. Results are Win32 status codes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/win32_error.h"
#include "platform/service_manager/security.h"

namespace pelora::platform::service_manager {

using pelora::platform::Win32Error;
using namespace pelora::platform::win32_error;

using Access = std::uint32_t;
// Service control manager rights.
inline constexpr Access SC_MANAGER_CONNECT = 0x0001;
inline constexpr Access SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr Access SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr Access SC_MANAGER_ALL_ACCESS = 0x000F003F;
// Service rights (security.h holds the standard ones).
inline constexpr Access SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr Access SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr Access SERVICE_QUERY_STATUS = 0x0004;
inline constexpr Access SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr Access SERVICE_START = 0x0010;
inline constexpr Access SERVICE_STOP = 0x0020;
inline constexpr Access SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr Access SERVICE_INTERROGATE = 0x0080;
inline constexpr Access SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr Access SERVICE_ALL_ACCESS = 0x000F01FF;

inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;

inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t SERVICE_DISABLED = 4;

inline constexpr std::uint32_t SERVICE_ERROR_IGNORE = 0;
inline constexpr std::uint32_t SERVICE_ERROR_NORMAL = 1;

// States.
inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;
inline constexpr std::uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr std::uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr std::uint32_t SERVICE_PAUSED = 7;

// Controls.
inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr std::uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Controls a service accepts.
inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 0x1;
inline constexpr std::uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr std::uint32_t SERVICE_ACCEPT_SHUTDOWN = 0x4;

// Exit code the manager records for a service process that ended without
// reporting itself stopped.
inline constexpr Win32Error ERROR_PROCESS_ABORTED = 1067;
inline constexpr Win32Error ERROR_SERVICE_DISABLED = 1058;

struct ServiceStatus {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

struct ServiceConfig {
  std::string display_name;
  std::string description;
  std::string binary_path;
  std::uint32_t service_type = 0;
  std::uint32_t start_type = 0;
  std::uint32_t error_control = 0;
  std::string account;  // "LocalSystem"
};

// One status report as the service handed it over, in order of arrival.
struct StatusReport {
  std::uint64_t start = 0;  // which start of the service it belongs to
  ServiceStatus status;
};

class Store;

// An open manager or service, like SC_HANDLE.
class ScHandle {
 public:
  ScHandle() = default;
  bool is_open() const { return store_ != nullptr; }
  const std::string& service_name() const { return service_; }
  void Close() { *this = ScHandle(); }

  friend struct HandleAccess;  // the operations' view of the handle

 private:
  std::shared_ptr<Store> store_;
  std::string service_;  // empty for the manager
  Access access_ = 0;
};

// SC_MANAGER_CONNECT is open to everybody; creating services needs elevation.
Win32Error OpenSCManager(Access access, ScHandle& manager);

// LocalSystem account; a new service's access list gives LocalSystem and
// Administrators full access and interactive and service logons the rights
// to query and interrogate. ERROR_SERVICE_EXISTS, ERROR_SERVICE_MARKED_FOR_DELETE.
Win32Error CreateService(const ScHandle& manager, std::string_view name,
                         std::string_view display_name, Access access, std::uint32_t service_type,
                         std::uint32_t start_type, std::uint32_t error_control,
                         std::string_view binary_path, ScHandle& service);

// A process that is not elevated gets only the rights the access list grants
// its user, Everyone, Authenticated Users and Interactive Users.
// ERROR_SERVICE_DOES_NOT_EXIST, ERROR_ACCESS_DENIED.
Win32Error OpenService(const ScHandle& manager, std::string_view name, Access access,
                       ScHandle& service);

Win32Error ChangeServiceDescription(const ScHandle& service, std::string_view description);
Win32Error QueryServiceConfig(const ScHandle& service, ServiceConfig& config);
Win32Error QueryServiceStatus(const ScHandle& service, ServiceStatus& status);

// Runs the binary path with the start arguments, which the service main
// receives after the service name, and returns once the process has reached
// the dispatcher. ERROR_SERVICE_ALREADY_RUNNING, ERROR_FILE_NOT_FOUND,
// ERROR_SERVICE_REQUEST_TIMEOUT (the process never reached the dispatcher).
Win32Error StartService(const ScHandle& service, std::span<const std::string> arguments);

// Delivers the control to the service's handler and returns when the handler
// has returned, with the status then. ERROR_SERVICE_NOT_ACTIVE,
// ERROR_INVALID_SERVICE_CONTROL (not accepted), ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
Win32Error ControlService(const ScHandle& service, std::uint32_t control, ServiceStatus& status);

// A stopped service goes at once; a running one when it has stopped.
Win32Error DeleteService(const ScHandle& service);

// READ_CONTROL; the access list part.
Win32Error QueryServiceObjectSecurity(const ScHandle& service, SecurityDescriptor& descriptor);
// WRITE_DAC; ERROR_INVALID_SECURITY_DESCR for a descriptor without an
// access list.
Win32Error SetServiceObjectSecurity(const ScHandle& service, const SecurityDescriptor& descriptor);

// Every status report of the service since it was created, oldest first.
Win32Error ReadStatusReports(const ScHandle& service, std::vector<StatusReport>& reports);

}  // namespace pelora::platform::service_manager
