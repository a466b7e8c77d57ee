// The browser's four channels as the updater and the update service both see
// them. Each program builds its own rows from these facts and keeps only the
// columns it uses (pelora_update/channel.h, pelora_update_service/install_modes.h).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "pelora_build_config.h"

namespace pelora::update_contract {

// Fixed first argument that the service and its tasks pass to the updater.
inline constexpr std::string_view kUpdaterLaunchMarker = PELORA_UPDATER_LAUNCH_MARKER;
static_assert(kUpdaterLaunchMarker.size() == 28);

inline constexpr std::size_t kGuidTextLength = 38;  // "{8-4-4-4-12}"

struct ChannelFacts {
  std::string_view channel_switch;
  std::string_view log_name;
  std::string_view app_guid;
  std::string_view check_host;
  std::string_view service_name;
  std::string_view service_display_name;
  std::string_view daily_task;
  std::string_view logon_task;
  // "SOFTWARE\...\Clients\{GUID}\Commands\store-dmtoken", spelled as the
  // service spells it.
  std::string_view store_dmtoken_key;
  bool system_level;
};

#define PELORA_STORE_DMTOKEN_KEY(guid) \
  "SOFTWARE\\Ostrel\\PeloraUpdate\\Clients\\" guid "\\Commands\\store-dmtoken"

// Table order matters: the first row is the default, and the service takes
// the first row whose switch matches.
inline constexpr std::array<ChannelFacts, 4> kChannels{{
    {"", "stable", PELORA_GUID_STABLE, PELORA_HOST_STABLE, "pusvcm", "Pelora Update Service",
     "PeloraUpdateD", "PeloraUpdateL", PELORA_STORE_DMTOKEN_KEY(PELORA_GUID_STABLE), true},
    {"--chrome-beta", "beta", PELORA_GUID_BETA, PELORA_HOST_BETA, "pusvcmb",
     "Pelora Update Service Beta", "PeloraUpdateDB", "PeloraUpdateLB",
     PELORA_STORE_DMTOKEN_KEY(PELORA_GUID_BETA), true},
    {"--chrome-dev", "dev", PELORA_GUID_DEV, PELORA_HOST_DEV, "pusvcmd",
     "Pelora Update Service Dev", "PeloraUpdateDD", "PeloraUpdateLD",
     PELORA_STORE_DMTOKEN_KEY(PELORA_GUID_DEV), true},
    {"--chrome-sxs", "canary", PELORA_GUID_CANARY, PELORA_HOST_CANARY, "pusvcmc",
     "Pelora Update Service Canary", "PeloraUpdateDC", "PeloraUpdateLC",
     PELORA_STORE_DMTOKEN_KEY(PELORA_GUID_CANARY), true},
}};

#undef PELORA_STORE_DMTOKEN_KEY

inline constexpr std::size_t kStableRow = 0;

}  // namespace pelora::update_contract
