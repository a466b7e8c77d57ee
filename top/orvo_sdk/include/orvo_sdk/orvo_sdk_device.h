// The conferencing core's microphone, speaker and audio-dump controls.
// Each call blocks until the core has done the work and answers its result;
// before OrvoSDKInitialize every one answers InvalidState.
#pragma once

#include "orvo_sdk/orvo_sdk_error.h"

namespace velto {

// A null directory counts as the empty one.
OrvoSDKErrorCode SetAudioDumpDir(const char* dir);
OrvoSDKErrorCode StartAudioDump();
OrvoSDKErrorCode PauseAudioDump();
OrvoSDKErrorCode ResumeAudioDump();
OrvoSDKErrorCode StopAudioDump();

OrvoSDKErrorCode MicrophoneVolumePercent(float* out);
OrvoSDKErrorCode SetMicrophoneVolumePercent(float percent);
OrvoSDKErrorCode MicrophoneMinVolume(unsigned* out);
OrvoSDKErrorCode MicrophoneMaxVolume(unsigned* out);
OrvoSDKErrorCode MicrophoneVolume(unsigned* out);
OrvoSDKErrorCode SetMicrophoneVolume(unsigned volume);
OrvoSDKErrorCode SelectDefaultMicrophone();
OrvoSDKErrorCode SelectDefaultCommunicationMicrophone();
OrvoSDKErrorCode SelectMicrophone(const char* device);
// A null path counts as the empty one; the flag goes to the media library.
OrvoSDKErrorCode SelectMicrophoneFile(const char* path, bool flag);

OrvoSDKErrorCode SpeakerVolumePercent(float* out);
OrvoSDKErrorCode SetSpeakerVolumePercent(float percent);
OrvoSDKErrorCode SpeakerMinVolume(unsigned* out);
OrvoSDKErrorCode SpeakerMaxVolume(unsigned* out);
OrvoSDKErrorCode SpeakerVolume(unsigned* out);
OrvoSDKErrorCode SetSpeakerVolume(unsigned volume);
OrvoSDKErrorCode SelectDefaultCommunicationSpeaker();
OrvoSDKErrorCode SelectDefaultSpeaker();
OrvoSDKErrorCode SelectSpeaker(const char* device);
OrvoSDKErrorCode SpeakerIsEnabled(bool* out);
OrvoSDKErrorCode EnableSpeaker(bool enable);

}  // namespace velto
