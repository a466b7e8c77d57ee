// A service's row in the store, shared by the manager's side and the
// dispatcher's side. Every function runs inside the caller's transaction.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/sqlite_db.h"
#include "platform/service_manager/service_manager.h"

namespace pelora::platform::service_manager {

// The start of the service that the manager started this process for.
inline constexpr const char* kServiceStartVariable = "PELORA_SCM_START";
// The signal that tells a service process a control is waiting.
inline constexpr int kControlSignal = SIGUSR1;

struct ServiceRow {
  std::string name;
  ServiceConfig config;
  std::string dacl;
  ServiceStatus status;
  std::int64_t pid = 0;
  std::int64_t start_id = 0;
  bool connected = false;
  std::vector<std::string> start_args;
  bool marked_for_delete = false;
};

bool LoadServiceRow(SqliteDb& db, std::string_view name, ServiceRow& row);

// A service whose process ended without reporting SERVICE_STOPPED is stopped
// with ERROR_PROCESS_ABORTED (and removed when marked for deletion).
void NoticeDeadProcess(SqliteDb& db, ServiceRow& row);

// The state the manager sets when a start did not get under way.
void MarkStopped(SqliteDb& db, std::string_view name, std::uint32_t win32_exit_code);

// The service with its reports and controls.
void RemoveServiceRows(SqliteDb& db, std::string_view name);

std::string EncodeAcl(const std::vector<AccessEntry>& acl);
std::vector<AccessEntry> DecodeAcl(std::string_view encoded);

bool ProcessAlive(std::int64_t pid);

}  // namespace pelora::platform::service_manager
