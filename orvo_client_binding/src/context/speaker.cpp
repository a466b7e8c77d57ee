// The speaker exports.
#include <string>

#include "orvo_client_binding/src/context/device_call.h"

using namespace orvo_client_binding::device;

extern "C" {

// Each speaker export follows its microphone twin, with its failures logged under kSpeakerTarget.
ORVO_SDK_API ErrorCodeRs orvo_sdk_speaker_volume_percent(float* out) noexcept {
  return read(__func__, kSpeakerTarget, out, &Pc::speaker_volume_percent);
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_set_speaker_volume_percent(float percent) noexcept {
  return act(__func__, kSpeakerTarget,
             [&](const Pc& pc) { return pc.set_speaker_volume_percent(percent); });
}

// The raw level readings need a non-null out (7) and write it only on success.
ORVO_SDK_API ErrorCodeRs orvo_sdk_speaker_volume(uint32_t* out) noexcept {
  return read(__func__, kSpeakerTarget, out, &Pc::speaker_volume);
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_speaker_min_volume(uint32_t* out) noexcept {
  return read(__func__, kSpeakerTarget, out, &Pc::speaker_min_volume);
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_speaker_max_volume(uint32_t* out) noexcept {
  return read(__func__, kSpeakerTarget, out, &Pc::speaker_max_volume);
}

// The level is passed on without being compared with the min or max readings.
ORVO_SDK_API ErrorCodeRs orvo_sdk_set_speaker_volume(uint32_t volume) noexcept {
  return act(__func__, kSpeakerTarget, [&](const Pc& pc) { return pc.set_speaker_volume(volume); });
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_select_default_speaker(void) noexcept {
  return act(__func__, kSpeakerTarget, [](const Pc& pc) { return pc.select_default_speaker(); });
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_select_default_communication_speaker(void) noexcept {
  return act(__func__, kSpeakerTarget,
             [](const Pc& pc) { return pc.select_default_communication_speaker(); });
}

// The id passes byte for byte: copied up to the NUL, not checked.
ORVO_SDK_API ErrorCodeRs orvo_sdk_select_speaker(const char* device) noexcept {
  // A null id gives 5, after the worker and context checks. The std::string is built before
  // select_speaker runs, so the caller's buffer is read only during this call.
  return call(__func__, [&](orvo_client_binding::SdkContext& c) -> ErrorCodeRs {
    if (!device) return ErrorCodeRs_StringIsNull;
    return run(kSpeakerTarget, c, c.pc_context().select_speaker(std::string(device)));
  });
}

// The library's int answer becomes exactly one byte, 0 or 1.
ORVO_SDK_API ErrorCodeRs orvo_sdk_speaker_is_enabled(bool* out) noexcept {
  // run writes static_cast<bool> of the int, so any nonzero answer, such as 2, lands as 1.
  return read(__func__, kSpeakerTarget, out, &Pc::speaker_is_enabled);
}

// The lambda captures by reference, which holds because act runs it before returning; the bool
// reaches the library as given.
ORVO_SDK_API ErrorCodeRs orvo_sdk_enable_speaker(bool enable) noexcept {
  return act(__func__, kSpeakerTarget, [&](const Pc& pc) { return pc.enable_speaker(enable); });
}

}  // extern "C"
