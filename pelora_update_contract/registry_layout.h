// Registry keys and value names of the updater, shared by the updater, the
// update service and the browser's installer. Names compare without regard to
// case in the registry; the spellings here are the ones each program writes.
#pragma once

#include <string>
#include <string_view>

namespace pelora::update_contract {

// The updater spells the root "Software\..."; the service's literals spell it
// "SOFTWARE\...". Both name the same key.
inline constexpr std::string_view kUpdaterRoot = "Software\\Ostrel\\PeloraUpdate";
inline constexpr std::string_view kServiceUpdaterRoot = "SOFTWARE\\Ostrel\\PeloraUpdate";

inline constexpr std::string_view kClientsSubkey = "Clients";
inline constexpr std::string_view kClientStateSubkey = "ClientState";
inline constexpr std::string_view kClientStateMediumSubkey = "ClientStateMedium";

// Same for every channel, under HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kBrowserPolicyKey = "SOFTWARE\\Policies\\Ostrel\\Ostrel Pelora";

// "<root>\<subkey>\<GUID>"
inline std::string updater_key(std::string_view root, std::string_view subkey,
                               std::string_view app_guid) {
  std::string path;
  path.reserve(root.size() + subkey.size() + app_guid.size() + 2);
  path.append(root).append("\\").append(subkey).append("\\").append(app_guid);
  return path;
}

namespace values {
// Clients key
inline constexpr std::string_view kPv = "pv";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kFailures = "failures";
inline constexpr std::string_view kLastTrial = "last_trial";
// store-dmtoken command key
inline constexpr std::string_view kCommandLine = "CommandLine";
// ClientState key
inline constexpr std::string_view kInstallerSuccessLaunchCmdLine = "InstallerSuccessLaunchCmdLine";
inline constexpr std::string_view kDayOfLastRollCall = "DayOfLastRollCall";
inline constexpr std::string_view kDayOfLastActivity = "DayOfLastActivity";
inline constexpr std::string_view kPingFreshness = "ping_freshness";
// ClientStateMedium key
inline constexpr std::string_view kArch = "arch";
inline constexpr std::string_view kClientId = "clientid";
inline constexpr std::string_view kGlobal = "global";
// per-user ClientState key
inline constexpr std::string_view kDr = "dr";
// browser policy key
inline constexpr std::string_view kCloudManagementEnrollmentToken =
    "CloudManagementEnrollmentToken";
}  // namespace values

// Defaults the readers use when a value is absent.
inline constexpr std::string_view kDefaultPv = "0.0.0.0";
inline constexpr std::string_view kDefaultArch = "x86";

}  // namespace pelora::update_contract
