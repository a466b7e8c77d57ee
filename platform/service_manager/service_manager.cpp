/*
 * Implements the manager side of the service control manager over the shared SQLite store. A
 * handle carries the store, a service name (empty for the manager handle) and the rights granted
 * when it was opened. Every per-service call goes through OnService, which checks those rights and
 * runs its body on the service's row in one write transaction under the database mutex.
 * StartService marks the row START_PENDING, spawns the binary with an environment naming the
 * service and the start, then polls until the dispatcher connects. ControlService queues a row in
 * service_controls, signals the process, and polls until the control is handled.
 */
#include "platform/service_manager/service_manager.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process/elevation.h"
#include "platform/process/platform_root.h"
#include "platform/process/process_start.h"
#include "platform/service_manager/dispatcher.h"
#include "platform/service_manager/service_row.h"
#include "platform/service_manager/service_store.h"

namespace pelora::platform::service_manager {
namespace {

using Clock = std::chrono::steady_clock;

// How long the manager waits for a service process to reach its dispatcher
// and for a handler to return, as on Windows.
constexpr auto kServiceTimeout = std::chrono::seconds(30);
// The wait between store reads in StartService and ControlService; with the 30 second timeout, one
// wait makes at most about 6000 reads.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// The rights a caller may ask of the manager without elevation; asking for any other right, such
// as SC_MANAGER_CREATE_SERVICE, requires an elevated process.
constexpr Access kManagerUserRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | READ_CONTROL;

// A new service's access list.
std::vector<AccessEntry> DefaultAcl() {
  // LocalSystem and Administrators get full access. Interactive users and service logons get only
  // query, interrogate and user-defined control rights plus READ_CONTROL, so they cannot start,
  // stop or delete a service.
  constexpr std::uint32_t kQuery = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                   SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                   SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;
  return {{true, SERVICE_ALL_ACCESS, kSidLocalSystem},
          {true, SERVICE_ALL_ACCESS, kSidAdministrators},
          {true, kQuery, kSidInteractiveUsers},
          {true, kQuery, kSidServiceLogon}};
}

// The SIDs a non-elevated caller is checked as: its own SID plus these groups, which every caller
// is taken to belong to.
std::vector<std::string> CallerSids() {
  return {CurrentUserSid(), kSidEveryone, kSidAuthenticatedUsers, kSidInteractiveUsers};
}

}  // namespace

// Builds ScHandle values and reads their fields for this file. A handle with an empty service name
// is the manager handle; any other open handle is a service handle.
struct HandleAccess {
  static ScHandle Make(std::shared_ptr<Store> store, std::string service, Access access) {
    ScHandle handle;
    handle.store_ = std::move(store);
    handle.service_ = std::move(service);
    handle.access_ = access;
    return handle;
  }
  static bool IsManager(const ScHandle& h) { return h.is_open() && h.service_.empty(); }
  static bool IsService(const ScHandle& h) { return h.is_open() && !h.service_.empty(); }
  static Access Rights(const ScHandle& h) { return h.access_; }
  static SqliteDb& Db(const ScHandle& h) { return *h.store_->db; }
  static const std::shared_ptr<Store>& StoreOf(const ScHandle& h) { return h.store_; }
};

namespace {

// Runs `body(db, row)` on the service's row inside one transaction, after
// checking the handle's rights and noticing a service process that died.
template <class Body>
Win32Error OnService(const ScHandle& service, Access needed, Body&& body) {
  if (!HandleAccess::IsService(service)) return ERROR_INVALID_HANDLE;
  if ((HandleAccess::Rights(service) & needed) != needed) return ERROR_ACCESS_DENIED;
  SqliteDb& db = HandleAccess::Db(service);
  std::lock_guard lock(db.mutex());
  // Noticing a dead process changes the row, so every look is a write.
  SqliteDb::Transaction txn(db, true);
  if (!txn.ok()) return ERROR_DATABASE_DOES_NOT_EXIST;
  ServiceRow row;
  // A missing row is told apart from a failing database by db.failed(), so a store error is not
  // reported as an unknown service.
  if (!LoadServiceRow(db, service.service_name(), row)) {
    return db.failed() ? ERROR_DATABASE_DOES_NOT_EXIST : ERROR_SERVICE_DOES_NOT_EXIST;
  }
  // NoticeDeadProcess runs on the loaded row before the body, within the same transaction and
  // commit.
  NoticeDeadProcess(db, row);
  const Win32Error result = body(db, row);
  // A failed commit overrides the body's result, so success is returned only if the body's changes
  // were saved.
  if (!txn.Commit()) return ERROR_DATABASE_DOES_NOT_EXIST;
  return result;
}

}  // namespace

Win32Error OpenSCManager(Access access, ScHandle& manager) {
  // Any right beyond kManagerUserRights requires elevation: CONNECT alone passes, but CONNECT |
  // CREATE_SERVICE fails unless the process is elevated.
  if ((access & ~kManagerUserRights) != 0 && !IsElevated()) return ERROR_ACCESS_DENIED;
  auto store = StoreForCurrentRoot();
  if (!store) return ERROR_DATABASE_DOES_NOT_EXIST;
  // The empty service name is what IsManager tests for.
  manager = HandleAccess::Make(std::move(store), "", access);
  return ERROR_SUCCESS;
}

Win32Error CreateService(const ScHandle& manager, std::string_view name,
                         std::string_view display_name, Access access, std::uint32_t service_type,
                         std::uint32_t start_type, std::uint32_t error_control,
                         std::string_view binary_path, ScHandle& service) {
  if (!HandleAccess::IsManager(manager)) return ERROR_INVALID_HANDLE;
  if (!(HandleAccess::Rights(manager) & SC_MANAGER_CREATE_SERVICE)) return ERROR_ACCESS_DENIED;
  // A name must be 1 to 256 characters with no slash or backslash, because it also forms the file
  // name of the service's log in the platform root. An empty display name is allowed and is
  // replaced by the name.
  if (name.empty() || name.size() > 256 || name.find_first_of("/\\") != std::string_view::npos ||
      display_name.size() > 256) {
    return ERROR_INVALID_NAME;
  }
  // Only own-process services are accepted; the start type must be at most SERVICE_DISABLED and
  // error control must be 0 to 3.
  if (binary_path.empty() || service_type != SERVICE_WIN32_OWN_PROCESS ||
      start_type > SERVICE_DISABLED || error_control > 3) {
    return ERROR_INVALID_PARAMETER;
  }
  SqliteDb& db = HandleAccess::Db(manager);
  std::lock_guard lock(db.mutex());
  SqliteDb::Transaction txn(db, true);
  if (!txn.ok()) return ERROR_DATABASE_DOES_NOT_EXIST;
  ServiceRow existing;
  // An existing name fails, with a distinct error when that service is only waiting to be deleted.
  if (LoadServiceRow(db, name, existing)) {
    return existing.marked_for_delete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
  }
  const std::string shown = display_name.empty() ? std::string(name) : std::string(display_name);
  {
    // Display names must be unique ignoring case, so "My Service" clashes with "my service"; when
    // display_name is empty, the name itself is checked.
    SqliteStatement s(db, "SELECT 1 FROM services WHERE display_name = ? COLLATE NOCASE");
    s.Bind(1, shown);
    if (s.Step()) return ERROR_DUPLICATE_SERVICE_NAME;
  }
  SqliteStatement s(
      db,
      "INSERT INTO services(name, display_name, binary_path, service_type, start_type, "
      "error_control, account, dacl) VALUES (?, ?, ?, ?, ?, ?, 'LocalSystem', ?)");
  s.Bind(1, name).Bind(2, shown).Bind(3, binary_path).Bind(4, std::int64_t{service_type});
  s.Bind(5, std::int64_t{start_type}).Bind(6, std::int64_t{error_control});
  // Every new service gets DefaultAcl and the LocalSystem account, whatever the caller passed.
  s.Bind(7, EncodeAcl(DefaultAcl()));
  s.Step();
  if (!txn.Commit()) return ERROR_DATABASE_DOES_NOT_EXIST;
  // The new handle carries the requested access without an access-list check; the creator was only
  // required to hold SC_MANAGER_CREATE_SERVICE on the manager.
  service = HandleAccess::Make(HandleAccess::StoreOf(manager), std::string(name), access);
  return ERROR_SUCCESS;
}

Win32Error OpenService(const ScHandle& manager, std::string_view name, Access access,
                       ScHandle& service) {
  if (!HandleAccess::IsManager(manager)) return ERROR_INVALID_HANDLE;
  if (name.empty()) return ERROR_INVALID_NAME;
  SqliteDb& db = HandleAccess::Db(manager);
  std::lock_guard lock(db.mutex());
  // A read transaction is used because opening changes nothing; unlike OnService, this path does
  // not call NoticeDeadProcess.
  SqliteDb::Transaction txn(db, false);
  ServiceRow row;
  if (!LoadServiceRow(db, name, row)) {
    return db.failed() ? ERROR_DATABASE_DOES_NOT_EXIST : ERROR_SERVICE_DOES_NOT_EXIST;
  }
  // Elevated callers bypass the access list. Everyone else needs every requested bit granted: an
  // interactive user asking for START | QUERY_STATUS fails, because DefaultAcl gives that group no
  // START right.
  if (!IsElevated()) {
    const auto sids = CallerSids();
    if ((GrantedRights(DecodeAcl(row.dacl), sids) & access) != access) return ERROR_ACCESS_DENIED;
  }
  service = HandleAccess::Make(HandleAccess::StoreOf(manager), row.name, access);
  return ERROR_SUCCESS;
}

Win32Error ChangeServiceDescription(const ScHandle& service, std::string_view description) {
  return OnService(service, SERVICE_CHANGE_CONFIG, [&](SqliteDb& db, const ServiceRow& row) {
    SqliteStatement s(db, "UPDATE services SET description = ? WHERE name = ?");
    s.Bind(1, description).Bind(2, row.name);
    s.Step();
    return ERROR_SUCCESS;
  });
}

Win32Error QueryServiceConfig(const ScHandle& service, ServiceConfig& config) {
  return OnService(service, SERVICE_QUERY_CONFIG, [&](SqliteDb&, const ServiceRow& row) {
    config = row.config;
    return ERROR_SUCCESS;
  });
}

Win32Error QueryServiceStatus(const ScHandle& service, ServiceStatus& status) {
  return OnService(service, SERVICE_QUERY_STATUS, [&](SqliteDb&, const ServiceRow& row) {
    status = row.status;
    return ERROR_SUCCESS;
  });
}

Win32Error StartService(const ScHandle& service, std::span<const std::string> arguments) {
  std::int64_t start_id = 0;
  std::string binary_path;
  Win32Error e = OnService(service, SERVICE_START, [&](SqliteDb& db, const ServiceRow& row) {
    // The checks run in this order, so a running service that is also marked for deletion reports
    // ALREADY_RUNNING.
    if (row.status.current_state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    if (row.marked_for_delete) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (row.config.start_type == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    // Each start increments start_id, and later steps compare against it so that the state of a
    // newer start is never taken as this one's outcome.
    start_id = row.start_id + 1;
    binary_path = row.config.binary_path;
    // Status fields are reset and connected is cleared before the process exists, so the polling
    // below waits for this start's dispatcher rather than a stale flag.
    SqliteStatement s(db,
                      "UPDATE services SET state = ?, controls_accepted = 0, win32_exit_code = 0, "
                      "service_exit_code = 0, check_point = 0, wait_hint = 0, pid = 0, "
                      "connected = 0, start_id = ?, start_args = ? WHERE name = ?");
    s.Bind(1, std::int64_t{SERVICE_START_PENDING}).Bind(2, start_id);
    s.Bind(3, EncodeList(arguments)).Bind(4, row.name);
    s.Step();
    return ERROR_SUCCESS;
  });
  if (e != ERROR_SUCCESS) return e;

  // Services run as LocalSystem, whoever starts them.
  process::StartOptions options;
  // The child is told which service and which start it belongs to, and is given the elevated flag
  // and the LocalSystem SID.
  options.extra_environment = {std::string(kServiceProcessVariable) + "=" + service.service_name(),
                               std::string(kServiceStartVariable) + "=" + std::to_string(start_id),
                               std::string(kElevatedVariable) + "=1",
                               std::string(kUserSidVariable) + "=" + kLocalSystemSid};
  // A service has no console: what it writes goes to its own log in the
  // platform root, never to the terminal or file of whoever started it.
  if (const auto root = PlatformRoot()) {
    // Output from every start is appended to <name>.service.log, so earlier runs' output is kept;
    // without a platform root, no output file is set.
    options.output_file = (*root / (service.service_name() + ".service.log")).string();
    options.append_output = true;
  }
  process::StartedProcess started;
  const Win32Error spawn = process::StartProcess(binary_path, options, &started);
  // Needs no rights because SERVICE_START was already checked. The outcome is recorded only if no
  // newer start has replaced this one.
  OnService(service, 0, [&](SqliteDb& db, const ServiceRow& row) {
    if (row.start_id != start_id) return ERROR_SUCCESS;
    if (spawn != ERROR_SUCCESS) {
      MarkStopped(db, row.name, spawn);
    } else if (row.pid == 0) {
      SqliteStatement s(db, "UPDATE services SET pid = ? WHERE name = ?");
      s.Bind(1, std::int64_t{started.pid}).Bind(2, row.name);
      s.Step();
    }
    return ERROR_SUCCESS;
  });
  if (spawn != ERROR_SUCCESS) return spawn;

  const auto deadline = Clock::now() + kServiceTimeout;
  while (true) {
    bool connected = false;
    bool gone = false;
    e = OnService(service, 0, [&](SqliteDb&, const ServiceRow& row) {
      // A changed start_id also counts as connected, because this start's wait is then over.
      connected = row.start_id != start_id || row.connected;
      gone = row.status.current_state == SERVICE_STOPPED;
      return ERROR_SUCCESS;
    });
    if (e != ERROR_SUCCESS) return e;
    if (connected) return ERROR_SUCCESS;
    // The wait ends when the service is back to STOPPED before connecting, or when the 30 second
    // deadline passes. The process is then killed, and the row is marked stopped with the timeout
    // error if it still belongs to this start.
    if (gone || Clock::now() > deadline) {
      // The process never reached its dispatcher.
      kill(started.pid, SIGKILL);
      OnService(service, 0, [&](SqliteDb& db, const ServiceRow& row) {
        if (row.start_id == start_id) MarkStopped(db, row.name, ERROR_SERVICE_REQUEST_TIMEOUT);
        return ERROR_SUCCESS;
      });
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

Win32Error ControlService(const ScHandle& service, std::uint32_t control, ServiceStatus& status) {
  Access needed = 0;
  std::uint32_t accept = 0;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // Stop needs SERVICE_STOP and the service's stop flag. Pause and continue share one right
      // and one flag. Interrogate leaves accept at 0, so the accept check below never refuses it.
      needed = SERVICE_STOP, accept = SERVICE_ACCEPT_STOP;
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      needed = SERVICE_PAUSE_CONTINUE, accept = SERVICE_ACCEPT_PAUSE_CONTINUE;
      break;
    case SERVICE_CONTROL_INTERROGATE:
      needed = SERVICE_INTERROGATE;
      break;
    default:
      // Shutdown comes from the system only; 128-255 are the service's own.
      if (control < 128 || control > 255) return ERROR_INVALID_PARAMETER;
      needed = SERVICE_USER_DEFINED_CONTROL;
  }
  std::int64_t control_id = 0;
  std::int64_t pid = 0;
  Win32Error e = OnService(service, needed, [&](SqliteDb& db, const ServiceRow& row) {
    status = row.status;
    const std::uint32_t state = row.status.current_state;
    // Controls are refused on a stopped service and on one whose dispatcher has not connected.
    // Only interrogate gets past a pending state or a control the service does not list as
    // accepted.
    if (state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    if (!row.connected) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (control != SERVICE_CONTROL_INTERROGATE) {
      if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      }
      if (accept != 0 && !(row.status.controls_accepted & accept)) {
        return ERROR_INVALID_SERVICE_CONTROL;
      }
    }
    // The control is queued as a row tagged with the current start_id; the signal below alerts the
    // service process.
    SqliteStatement s(db,
                      "INSERT INTO service_controls(service, start_id, control) VALUES (?, ?, ?)");
    s.Bind(1, row.name).Bind(2, row.start_id).Bind(3, std::int64_t{control});
    s.Step();
    control_id = db.LastInsertId();
    pid = row.pid;
    return ERROR_SUCCESS;
  });
  if (e != ERROR_SUCCESS) return e;
  // No signal is sent while pid is 0, but the queued row still counts toward the wait.
  if (pid > 0) kill(static_cast<pid_t>(pid), kControlSignal);

  const auto deadline = Clock::now() + kServiceTimeout;
  while (true) {
    bool done = false;
    e = OnService(service, 0, [&](SqliteDb& db, const ServiceRow& row) {
      SqliteStatement s(db, "SELECT handled FROM service_controls WHERE id = ?");
      s.Bind(1, control_id);
      // The wait ends when the control row is gone, has been marked handled, or the service has
      // stopped. Status is refreshed on every pass, so the caller gets the latest one.
      done = !s.Step() || s.Int(0) != 0 || row.status.current_state == SERVICE_STOPPED;
      status = row.status;
      return ERROR_SUCCESS;
    });
    if (e == ERROR_SERVICE_DOES_NOT_EXIST) {
      // Marked for deletion, it went when it stopped.
      status.current_state = SERVICE_STOPPED;
      status.controls_accepted = 0;
      status.check_point = 0;
      return ERROR_SUCCESS;
    }
    if (e != ERROR_SUCCESS) return e;
    if (done) return ERROR_SUCCESS;
    // After 30 seconds the timeout is returned, and the queued control row is left in place.
    if (Clock::now() > deadline) return ERROR_SERVICE_REQUEST_TIMEOUT;
    std::this_thread::sleep_for(kPollInterval);
  }
}

Win32Error DeleteService(const ScHandle& service) {
  // A stopped service is removed at once. Any other service is only flagged, and ControlService
  // treats its later disappearance as a stop.
  return OnService(service, DELETE, [&](SqliteDb& db, const ServiceRow& row) {
    if (row.marked_for_delete) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (row.status.current_state == SERVICE_STOPPED) {
      RemoveServiceRows(db, row.name);
    } else {
      SqliteStatement s(db, "UPDATE services SET marked_for_delete = 1 WHERE name = ?");
      s.Bind(1, row.name);
      s.Step();
    }
    return ERROR_SUCCESS;
  });
}

// Returns a fresh descriptor with the current revision, dacl_present set, dacl_defaulted false and
// the stored list.
Win32Error QueryServiceObjectSecurity(const ScHandle& service, SecurityDescriptor& descriptor) {
  return OnService(service, READ_CONTROL, [&](SqliteDb&, const ServiceRow& row) {
    descriptor = SecurityDescriptor{};
    descriptor.dacl_present = true;
    descriptor.dacl = DecodeAcl(row.dacl);
    return ERROR_SUCCESS;
  });
}

Win32Error SetServiceObjectSecurity(const ScHandle& service, const SecurityDescriptor& descriptor) {
  // Only the current revision with a present list is accepted, and every SID is checked before the
  // row is touched, so a bad entry changes nothing.
  if (descriptor.revision != SecurityDescriptor::kRevision || !descriptor.dacl_present) {
    return ERROR_INVALID_SECURITY_DESCR;
  }
  for (const auto& entry : descriptor.dacl) {
    if (!IsSidText(entry.sid)) return ERROR_INVALID_SECURITY_DESCR;
  }
  // Replaces the whole stored list; nothing is merged with the old one.
  return OnService(service, WRITE_DAC, [&](SqliteDb& db, const ServiceRow& row) {
    SqliteStatement s(db, "UPDATE services SET dacl = ? WHERE name = ?");
    s.Bind(1, EncodeAcl(descriptor.dacl)).Bind(2, row.name);
    s.Step();
    return ERROR_SUCCESS;
  });
}

// Returns the reports in the order they were written (seq), across all starts; the start field
// tells which start each report belongs to.
Win32Error ReadStatusReports(const ScHandle& service, std::vector<StatusReport>& reports) {
  return OnService(service, SERVICE_QUERY_STATUS, [&](SqliteDb& db, const ServiceRow& row) {
    reports.clear();
    SqliteStatement s(db,
                      "SELECT start_id, service_type, state, controls_accepted, win32_exit_code, "
                      "service_exit_code, check_point, wait_hint FROM service_status_reports "
                      "WHERE service = ? ORDER BY seq");
    s.Bind(1, row.name);
    while (s.Step()) {
      StatusReport r;
      r.start = static_cast<std::uint64_t>(s.Int(0));
      // Columns are taken in ServiceStatus field order: type, state, controls accepted, win32 exit
      // code, service exit code, check point, wait hint.
      r.status = {static_cast<std::uint32_t>(s.Int(1)), static_cast<std::uint32_t>(s.Int(2)),
                  static_cast<std::uint32_t>(s.Int(3)), static_cast<std::uint32_t>(s.Int(4)),
                  static_cast<std::uint32_t>(s.Int(5)), static_cast<std::uint32_t>(s.Int(6)),
                  static_cast<std::uint32_t>(s.Int(7))};
      reports.push_back(r);
    }
    return ERROR_SUCCESS;
  });
}

}  // namespace pelora::platform::service_manager
