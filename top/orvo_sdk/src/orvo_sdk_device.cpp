// Each function hands its arguments to the core's export of the same
// purpose and maps the answer; nothing is checked or kept on this side.
#include "orvo_sdk/orvo_sdk_device.h"

#include <cstdint>

#include "orvo_client_binding.h"
#include "top/orvo_sdk/src/error_codes.h"

namespace velto {

// unsigned and uint32_t are the same type here, so out pointers pass as they are.
static_assert(sizeof(unsigned) == sizeof(std::uint32_t));
// A null directory reaches the core as an empty string. The core's code comes back through
// FromErrorCodeRs, so codes outside its table become UnknownError.
OrvoSDKErrorCode SetAudioDumpDir(const char* dir) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_set_audio_dump_dir(dir ? dir : ""));
}
// Takes no arguments; the mapped result code is the only output.
OrvoSDKErrorCode StartAudioDump() { return orvo_sdk::FromErrorCodeRs(orvo_sdk_start_audio_dump()); }
OrvoSDKErrorCode PauseAudioDump() { return orvo_sdk::FromErrorCodeRs(orvo_sdk_pause_audio_dump()); }
OrvoSDKErrorCode ResumeAudioDump() {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_resume_audio_dump());
}
OrvoSDKErrorCode StopAudioDump() { return orvo_sdk::FromErrorCodeRs(orvo_sdk_stop_audio_dump()); }
// The out pointer goes straight to the core, which fills it. This wrapper never reads or writes
// it.
OrvoSDKErrorCode MicrophoneVolumePercent(float* out) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_microphone_volume_percent(out));
}
// The percent value is forwarded unchecked; any range limit is the core's.
OrvoSDKErrorCode SetMicrophoneVolumePercent(float percent) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_set_microphone_volume_percent(percent));
}
// This compiles only because unsigned and std::uint32_t are one type here. The core writes
// directly into *out, with no temporary and no copy back.
OrvoSDKErrorCode MicrophoneMinVolume(unsigned* out) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_microphone_min_volume(out));
}
OrvoSDKErrorCode MicrophoneMaxVolume(unsigned* out) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_microphone_max_volume(out));
}
OrvoSDKErrorCode MicrophoneVolume(unsigned* out) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_microphone_volume(out));
}
OrvoSDKErrorCode SetMicrophoneVolume(unsigned volume) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_set_microphone_volume(volume));
}
OrvoSDKErrorCode SelectDefaultMicrophone() {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_select_default_microphone());
}
OrvoSDKErrorCode SelectDefaultCommunicationMicrophone() {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_select_default_communication_microphone());
}
OrvoSDKErrorCode SelectMicrophone(const char* device) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_select_microphone(device));
}
// Uses the same null-to-empty rule as SetAudioDumpDir; flag is forwarded unchanged.
OrvoSDKErrorCode SelectMicrophoneFile(const char* path, bool flag) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_select_microphone_file(path ? path : "", flag));
}
OrvoSDKErrorCode SpeakerVolumePercent(float* out) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_speaker_volume_percent(out));
}
OrvoSDKErrorCode SetSpeakerVolumePercent(float percent) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_set_speaker_volume_percent(percent));
}
OrvoSDKErrorCode SpeakerMinVolume(unsigned* out) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_speaker_min_volume(out));
}
OrvoSDKErrorCode SpeakerMaxVolume(unsigned* out) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_speaker_max_volume(out));
}
OrvoSDKErrorCode SpeakerVolume(unsigned* out) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_speaker_volume(out));
}
OrvoSDKErrorCode SetSpeakerVolume(unsigned volume) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_set_speaker_volume(volume));
}
OrvoSDKErrorCode SelectDefaultCommunicationSpeaker() {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_select_default_communication_speaker());
}
OrvoSDKErrorCode SelectDefaultSpeaker() {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_select_default_speaker());
}
OrvoSDKErrorCode SelectSpeaker(const char* device) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_select_speaker(device));
}
// As with the other getters, only the core fills *out, and the returned code says how that went.
OrvoSDKErrorCode SpeakerIsEnabled(bool* out) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_speaker_is_enabled(out));
}
OrvoSDKErrorCode EnableSpeaker(bool enable) {
  return orvo_sdk::FromErrorCodeRs(orvo_sdk_enable_speaker(enable));
}

}  // namespace velto
