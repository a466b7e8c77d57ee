/*
 * Sets up the updater's application object for one channel and keeps its failure counter. The
 * constructor installs a real sleep and a system-clock reading, both of which tests may replace
 * through the public `sleep` and `now` members. SelectChannel copies a channel row and derives the
 * three registry key paths from it. UpdaterHive and RecordFailedTrial read those members, so
 * SelectChannel has to run first; before it, the switch and keys are empty and the hive is the
 * current user's.
 */
#include "pelora_update/app.h"

#include <thread>

#include "pelora_update_contract/registry_layout.h"

namespace pelora::updater {

namespace layout = update_contract;

// Gives the text of a check result for log records; each name is spelled exactly as its enumerator
// is.
std::string_view CheckUpdateResultName(CheckUpdateResult result) {
  switch (result) {
    case CheckUpdateResult::Failure:
      return "Failure";
    case CheckUpdateResult::BothInstallersAvailable:
      return "BothInstallersAvailable";
    case CheckUpdateResult::OnlyFullInstallerAvaliable:
      return "OnlyFullInstallerAvaliable";
    case CheckUpdateResult::NoUpdate:
      return "NoUpdate";
  }
  // Reached only by a value outside the four enumerators, which yields an empty view.
  return {};
}

// The default sleep blocks the calling thread, and the default clock counts whole seconds since
// the system clock's epoch.
CPeloraUpdateApp::CPeloraUpdateApp()
    : sleep([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }), now([] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      }) {}

CPeloraUpdateApp::~CPeloraUpdateApp() = default;

// The system-level switch is set whatever `row.system_level` holds, so after this call UpdaterHive
// returns the local-machine hive. The three key paths share the root and the GUID and differ only
// in their subkey.
void CPeloraUpdateApp::SelectChannel(const UpdaterChannel& row) {
  channel_switch = row.channel_switch;
  system_level_switch = "--system-level";
  app_guid = row.app_guid;
  clients_key = layout::updater_key(layout::kUpdaterRoot, layout::kClientsSubkey, app_guid);
  client_state_key =
      layout::updater_key(layout::kUpdaterRoot, layout::kClientStateSubkey, app_guid);
  client_state_medium_key =
      layout::updater_key(layout::kUpdaterRoot, layout::kClientStateMediumSubkey, app_guid);
}

// Only an empty switch selects the current user's hive, which is the case before SelectChannel has
// run.
Hive CPeloraUpdateApp::UpdaterHive() const {
  return system_level_switch.empty() ? Hive::kCurrentUser : Hive::kLocalMachine;
}

// Read, add one, then write back under the same key. For example, a stored 2 becomes 3, and
// `last_trial` gets now() narrowed to 32 bits. The unsigned addition wraps to 0 at the largest
// DWORD.
void CPeloraUpdateApp::RecordFailedTrial() {
  const std::uint32_t failures =
      RegReadDword(UpdaterHive(), clients_key, layout::values::kFailures);
  RegWriteDword(UpdaterHive(), clients_key, layout::values::kFailures, failures + 1);
  RegWriteDword(UpdaterHive(), clients_key, layout::values::kLastTrial,
                static_cast<std::uint32_t>(now()));
}

}  // namespace pelora::updater
