#include "pelora_update/channel.h"

namespace pelora::updater {

const UpdaterChannel& SelectUpdaterChannel(std::optional<std::string_view> second_argument) {
  if (second_argument) {
    // Row 0 (stable, empty switch) is the fallback, never a match.
    for (std::size_t i = 1; i < kUpdaterChannels.size(); ++i) {
      if (*second_argument == kUpdaterChannels[i].channel_switch) return kUpdaterChannels[i];
    }
  }
  return kUpdaterChannels[update_contract::kStableRow];
}

}  // namespace pelora::updater
