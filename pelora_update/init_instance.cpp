// Start-up: who may run, which channel, the back-off after failures, the
// single instance, and what follows each result of the update check.
#include "pelora_update/app.h"
#include "pelora_update/late_workers.h"
#include "pelora_update/message_texts.h"
#include "pelora_update/single_instance.h"
#include "pelora_update_contract/channel_facts.h"
#include "pelora_update_contract/registry_layout.h"
#include "platform/process/elevation.h"

namespace pelora::updater {
namespace {

namespace values = update_contract::values;

// One day, in seconds.
constexpr std::int64_t kBackOffSeconds = 86400;
// The back-off applies only from the fourth recorded failure on, because the test is "greater
// than".
constexpr std::uint32_t kFailuresBeforeBackOff = 3;

}  // namespace

// False unless the first argument is the launch marker. "--on-demand" may appear anywhere after
// it. The second argument, whatever it is (even "--on-demand"), is passed to SelectUpdaterChannel;
// with no second argument it gets nullopt.
bool CPeloraUpdateApp::ParseCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  if (arguments[0] != update_contract::kUpdaterLaunchMarker) return false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--on-demand") {
      on_demand = true;
      break;
    }
  }
  SelectChannel(SelectUpdaterChannel(arguments.size() > 1
                                         ? std::optional<std::string_view>(arguments[1])
                                         : std::nullopt));
  return true;
}

// Every path returns false: the whole run happens inside this call, and the result only tells the
// caller not to go on.
bool CPeloraUpdateApp::InitInstance(const std::vector<std::string>& arguments) {
  if (!platform::IsElevated()) return false;
  if (!ParseCommandLine(arguments)) return false;

  // A last trial of 0 means none is recorded, so the failure count is not read and no back-off
  // applies.
  const std::uint32_t last_trial = RegReadDword(UpdaterHive(), clients_key, values::kLastTrial);
  if (last_trial != 0) {
    const std::uint32_t failures = RegReadDword(UpdaterHive(), clients_key, values::kFailures);
    if (failures > kFailuresBeforeBackOff) {
      const std::int64_t current = now();
      // Example: 4 failures, last trial at 1000 and now 50000 give 49000 < 86400, so the run
      // stops. A clock that stands before the last trial skips the back-off instead of blocking.
      if (current > last_trial && current - last_trial < kBackOffSeconds) return false;
    }
  }

  // The instance object lives until InitInstance returns, so a second process started meanwhile
  // finds it and leaves.
  const SingleInstance instance(kSingleInstanceName);
  if (instance.already_existed()) return false;

  SetUpdateStatus({"checking", 0, server_version, InstallResult::Success()});
  const CheckUpdateResult result = CheckUpdate();
  SendLog("CheckUpdateResult", "CheckUpdateResult::" + std::string(CheckUpdateResultName(result)));
  switch (result) {
    case CheckUpdateResult::Failure: {
      // A failed check is logged as kind 8 with error message text 1; it does not count as a
      // failed trial for the back-off.
      const InstallResult failed{install_result_kind::kCheckFailed, 0, "", 0};
      SetUpdateStatus({"failed", 0, server_version, failed});
      SetUpdateMessage(ErrorMessageText(1));
      LogInstallResult(server_version, installed_version, failed);
      break;
    }
    case CheckUpdateResult::BothInstallersAvailable:
      // The diff installer is tried first; only when it fails or outlives the wait is the full
      // installer fetched.
      if (!DownloadAndExecuteInstaller(InstallerKind::Diff)) {
        DownloadAndExecuteInstaller(InstallerKind::Full);
      }
      break;
    case CheckUpdateResult::OnlyFullInstallerAvaliable:
      DownloadAndExecuteInstaller(InstallerKind::Full);
      break;
    case CheckUpdateResult::NoUpdate:
      SetUpdateStatus({"none", 0, server_version, InstallResult::Success()});
      break;
  }
  // A worker that outlived its wait still records its outcome.
  if (late_workers_) late_workers_->JoinAll();
  return false;
}

}  // namespace pelora::updater
