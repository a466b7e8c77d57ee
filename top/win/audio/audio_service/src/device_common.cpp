/*
 * Maps an endpoint's state flags to the host's 0/1 state value, and fills a device's wide id,
 * UTF-8 id and friendly name, stopping at and logging the first read that fails.
 */
#include "device_common.h"

#include <bit>

#include "audio/audio_log.h"
#include "platform/windows/system.h"
#include "top/orvo_sdk/src/wide_to_multibyte.h"
#include "top/orvo_sdk/src/win_error.h"

namespace audio {

int DeviceStateValue(ad::DWORD state) {
  // Only a single flag among the low four bits counts as a real state. For example, 0x3 (two
  // flags) and 0x10 (outside the mask) both give 1.
  if ((state & ~ad::DWORD{0xF}) != 0 || std::popcount(state) != 1) return 1;
  return state == ad::DEVICE_STATE_ACTIVE ? 0 : 1;
}

std::error_code ReadDeviceNames(AudioDevice& device, const char* file, DeviceNames& names) {
  std::error_code ec;
  names.wide_id = device.Id(ec);
  if (ec) {
    LogFmt(kLogError, file, __LINE__, "Init", "Id {}", ec);
    return ec;
  }
  names.id = velto::WideToMultiByte(pelora::win::CP_UTF8, names.wide_id.c_str(), -1);
  names.friendly_name = device.FriendlyName(ec);
  if (ec) {
    LogFmt(kLogError, file, __LINE__, "Init", "FriendlyName {}", ec);
    return ec;
  }
  return {};
}

}  // namespace audio
