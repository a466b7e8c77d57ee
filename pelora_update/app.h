// The updater's application object: the channel of this run, its key paths,
// and what the update check and the installer attempt have learnt so far.
// Exactly one exists per run; every operation of the updater works on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelora_update/channel.h"
#include "pelora_update/install_result.h"
#include "pelora_update/log_record.h"
#include "pelora_update/registry_functions.h"

namespace pelora::updater {

enum class CheckUpdateResult {
  Failure = 0,
  BothInstallersAvailable = 1,
  OnlyFullInstallerAvaliable = 2,
  NoUpdate = 3,
};
std::string_view CheckUpdateResultName(CheckUpdateResult result);

enum class InstallerKind { Diff = 0, Full = 1 };

class LateWorkers;

class CPeloraUpdateApp {
 public:
  CPeloraUpdateApp();
  virtual ~CPeloraUpdateApp();

  // Fills the channel members from a row of the channel table: switch,
  // system-level switch, application GUID and the three key paths.
  void SelectChannel(const UpdaterChannel& row);
  // HKEY_LOCAL_MACHINE while the system-level switch is set (always).
  Hive UpdaterHive() const;

  // Failure counter of the back-off: `failures` + 1 and `last_trial` = now.
  void RecordFailedTrial();

  // Status and log records.
  void SetUpdateStatus(const UpdateStatus& status);
  // Writes `message`, the result text for the user (message_texts.h).
  void SetUpdateMessage(std::string_view text);
  void SendLog(std::string_view title, std::string_view text);
  void LogInstallResult(std::string_view update_version, std::string_view old_version,
                        const InstallResult& result);
  LogRecord MakeLogRecord() const;

  // The update check and its helpers.
  CheckUpdateResult CheckUpdate();
  std::string GetCheckUpdateUrl() const;
  bool IsGlobalCode() const;
  std::string GetDrFlag() const;
  std::string GetLastRollcallDate();
  std::string GetLastActiveDate();
  std::string GetPingFreshness();
  void WriteXAUDataInRegistry(std::string_view elapsed_days, bool store_roll_call,
                              bool store_active);

  // Start-up; `arguments` are the command line's after the program's name.
  // Always false: the run ends after it, and its outcome is in the registry.
  bool InitInstance(const std::vector<std::string>& arguments);
  bool ParseCommandLine(const std::vector<std::string>& arguments);

  // One installer attempt on a worker thread; true when it succeeded.
  bool DownloadAndExecuteInstaller(InstallerKind kind);
  // The worker's procedure: 0 success, 1 no temporary folder, 2 no network,
  // 3 download, signature or installer failed.
  std::uint32_t InstallerWorker();
  // Reports a failed step of an attempt: `status`, `message`, the failure
  // counter when asked, and the install-result record.
  void ReportInstallFailure(const InstallResult& result, int message_number,
                            bool record_failed_trial);

  // Members, in the order the other operations fill them.
  std::string download_url;         // current installer attempt
  std::string installer_kind_text;  // "diff installer" / "full installer"
  std::string installed_version;    // `pv`, or "0.0.0.0"
  std::string server_version;       // the reply's "@version"
  std::string full_installer_url;   // "@url"
  std::string diff_installer_url;   // "@diff_installer_url", or empty
  std::string elapsed_days;         // "@elapsed_days" in decimal, or empty
  std::string architecture;         // `arch`, or "x86"
  std::string channel_switch;       // empty for stable
  std::string system_level_switch;  // "--system-level"
  bool on_demand = false;
  std::string app_guid;
  std::string clients_key;
  std::string client_state_key;
  std::string client_state_medium_key;
  std::int32_t progress = 0;  // of the current installer attempt

  // The random wait before a check that is not on demand; tests replace it.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Seconds since 1970-01-01 UTC; tests replace it.
  std::function<std::int64_t()> now;
  // How long the main thread waits for an attempt's worker, and the pause
  // between installer runs; tests shorten them.
  std::chrono::milliseconds worker_wait{1200000};
  std::chrono::milliseconds retry_pause{2000};

 private:
  // Kept so that no log text ever carries it.
  std::string enrollment_token_;
  // Workers that outlived `worker_wait`, joined before the run ends so that
  // their outcome is still recorded.
  std::shared_ptr<LateWorkers> late_workers_;
};

}  // namespace pelora::updater
