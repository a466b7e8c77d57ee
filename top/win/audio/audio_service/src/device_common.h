// What the microphone and the speaker share: the endpoint-state table, the
// 0-255 volume scale and the set-up of their ids and names.
#pragma once

#include <cstdint>
#include <string>

#include "top/win/audio/audio_service/src/audio_device.h"

namespace audio {

// 0 for exactly DEVICE_STATE_ACTIVE, 1 for any other state.
int DeviceStateValue(ad::DWORD state);

inline int ScalarToLevel(float scalar) { return static_cast<int>(scalar * 255.0f); }
inline float LevelToScalar(std::uint8_t level) { return static_cast<float>(level & 0xFF) / 255.0f; }

struct DeviceNames {
  std::u16string wide_id;
  std::string id;
  std::string friendly_name;
};

// Reads the id (when the record lacks it) and the friendly name of the
// record, logging "Id {}" or "FriendlyName {}" with `file` on failure.
std::error_code ReadDeviceNames(AudioDevice& device, const char* file, DeviceNames& names);

}  // namespace audio
