// The updater's copy of the channel table: only the columns it uses.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "pelora_update_contract/channel_facts.h"

namespace pelora::updater {

struct UpdaterChannel {
  std::string_view channel_switch;  // passed on to the installer
  std::string_view log_name;        // "channel" of the log records
  std::string_view app_guid;        // subkey of Clients, ClientState, ClientStateMedium
  std::string_view check_host;      // host of the update-check URL
  bool system_level;
};

inline constexpr std::array<UpdaterChannel, 4> kUpdaterChannels = [] {
  std::array<UpdaterChannel, 4> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& f = update_contract::kChannels[i];
    rows[i] = {f.channel_switch, f.log_name, f.app_guid, f.check_host, f.system_level};
  }
  return rows;
}();

// The updater's rule: the second argument selects beta, dev or canary only
// when it equals that row's switch exactly, case included; anything else,
// or no second argument, selects stable.
const UpdaterChannel& SelectUpdaterChannel(std::optional<std::string_view> second_argument);

}  // namespace pelora::updater
