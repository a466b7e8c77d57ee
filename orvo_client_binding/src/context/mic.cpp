// The microphone exports.
#include <string>

#include "orvo_client_binding/src/context/device_call.h"

using namespace orvo_client_binding::device;

extern "C" {

// The percent is read through read: a null out gives 7, and the float lands in *out only when the
// library's step succeeds.
ORVO_SDK_API ErrorCodeRs orvo_sdk_microphone_volume_percent(float* out) noexcept {
  return read(__func__, kMicTarget, out, &Pc::microphone_volume_percent);
}

// The percent is passed on unchecked; any range rule belongs to the library, and a refusal comes
// back through from_webrtc_async_error.
ORVO_SDK_API ErrorCodeRs orvo_sdk_set_microphone_volume_percent(float percent) noexcept {
  return act(__func__, kMicTarget,
             [&](const Pc& pc) { return pc.set_microphone_volume_percent(percent); });
}

// The volume, minimum and maximum are raw uint32_t levels read the same way; a failed read leaves
// *out as the caller set it.
ORVO_SDK_API ErrorCodeRs orvo_sdk_microphone_volume(uint32_t* out) noexcept {
  return read(__func__, kMicTarget, out, &Pc::microphone_volume);
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_microphone_min_volume(uint32_t* out) noexcept {
  return read(__func__, kMicTarget, out, &Pc::microphone_min_volume);
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_microphone_max_volume(uint32_t* out) noexcept {
  return read(__func__, kMicTarget, out, &Pc::microphone_max_volume);
}

// The level is not compared here with the min or max readings.
ORVO_SDK_API ErrorCodeRs orvo_sdk_set_microphone_volume(uint32_t volume) noexcept {
  return act(__func__, kMicTarget, [&](const Pc& pc) { return pc.set_microphone_volume(volume); });
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_select_default_microphone(void) noexcept {
  return act(__func__, kMicTarget, [](const Pc& pc) { return pc.select_default_microphone(); });
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_select_default_communication_microphone(void) noexcept {
  return act(__func__, kMicTarget,
             [](const Pc& pc) { return pc.select_default_communication_microphone(); });
}

// Device ids and paths pass byte for byte: copied up to the NUL, not checked.
ORVO_SDK_API ErrorCodeRs orvo_sdk_select_microphone(const char* device) noexcept {
  // A null id gives 5 (StringIsNull), not the 7 given for a null out pointer. This check runs
  // after the worker and context checks, so a call with no context answers 3 even when the id is
  // null.
  return call(__func__, [&](orvo_client_binding::SdkContext& c) -> ErrorCodeRs {
    if (!device) return ErrorCodeRs_StringIsNull;
    return run(kMicTarget, c, c.pc_context().select_microphone(std::string(device)));
  });
}

// The path follows the same order of checks; flag reaches the library as given.
ORVO_SDK_API ErrorCodeRs orvo_sdk_select_microphone_file(const char* path, bool flag) noexcept {
  return call(__func__, [&](orvo_client_binding::SdkContext& c) -> ErrorCodeRs {
    if (!path) return ErrorCodeRs_StringIsNull;
    return run(kMicTarget, c, c.pc_context().select_microphone_file(std::string(path), flag));
  });
}

}  // extern "C"
