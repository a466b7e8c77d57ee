/*
 * Maps a SignalEnv value to its endpoint URL; each pair of preset values shares one URL.
 */
#include "orvo/session/env.h"

namespace orvo {

std::string SignalEnv::url() const {
  switch (value) {
    case 0:
    case 1: return std::string(kAlphaSignalUrl);
    case 2:
    case 3: return std::string(kStageSignalUrl);
    case 4:
    case 5: return std::string(kProductionSignalUrl);
    case kCustom: return custom_url;
    default: return {};
  }
}

}  // namespace orvo
