/*
 * Presents one capture endpoint as a velto::Microphone. Make activates the endpoint's volume and
 * meter interfaces and reads its names; if any of these fails, the object is discarded. Volume
 * uses device_common's 0-255 scale. The capture test runs a MicRecorder on the same endpoint id,
 * feeding test_sink_.
 */
#include "microphone.h"

#include "audio/audio_log.h"
#include "top/orvo_sdk/src/win_error.h"

namespace audio {
namespace {
constexpr const char* kMicrophoneLog = "top/win/audio/audio_service/src/input_device/microphone";
}

velto::ref_ptr<velto::Microphone> AudioMicrophone::Make(AudioDevice device) {
  // On an Init failure the caller gets an empty pointer, so callers must check the result before
  // using it.
  velto::ref_ptr<AudioMicrophone> microphone(new AudioMicrophone(std::move(device)));
  if (std::error_code ec = microphone->Init()) {
    LogFmt(kLogError, kMicrophoneLog, __LINE__, "Make", "AudioMicrophone::Make {}", ec);
    return nullptr;
  }
  return microphone;
}

AudioMicrophone::~AudioMicrophone() {
  // The recorder goes first, ending its capture stream before the endpoint's other interfaces and
  // the device are released.
  recorder_.reset();
  meter_.reset();
  volume_.reset();
  device_ = AudioDevice();
}

std::error_code AudioMicrophone::Init() {
  ad::IMMDevice* endpoint = device_.endpoint();
  if (ad::HRESULT hr = endpoint->Activate(ad::IAudioEndpointVolume::kIid, ad::CLSCTX_ALL, nullptr,
                                          volume_.put_void());
      hr < 0) {
    std::error_code ec = WinError(hr);
    LogFmt(kLogError, kMicrophoneLog, __LINE__, "Init", "ActivateVolume {}", ec);
    return ec;
  }
  if (ad::HRESULT hr = endpoint->Activate(ad::IAudioMeterInformation::kIid, ad::CLSCTX_ALL, nullptr,
                                          meter_.put_void());
      hr < 0) {
    std::error_code ec = WinError(hr);
    LogFmt(kLogError, kMicrophoneLog, __LINE__, "Init", "ActivateMeterInfo {}", ec);
    return ec;
  }
  return ReadDeviceNames(device_, kMicrophoneLog, names_);
}

int AudioMicrophone::State() {
  ad::DWORD state = 0;
  if (ad::HRESULT hr = device_.endpoint()->GetState(&state); hr < 0) {
    LogFmt(kLogError, kMicrophoneLog, __LINE__, "State", "get state failed {}", WinError(hr));
    // A failed read reports 1, the same value as any inactive state.
    return 1;
  }
  return DeviceStateValue(state);
}

int AudioMicrophone::Volume() {
  if (!volume_) return 0;
  float scalar = 0.0f;
  if (ad::HRESULT hr = volume_->GetMasterVolumeLevelScalar(&scalar); hr < 0) {
    LogFmt(kLogError, kMicrophoneLog, __LINE__, "Volume", "{}", WinError(hr));
    return 0;
  }
  // The value is truncated, not rounded. For example, 0.5 maps to 127, because 127.5 is cut down.
  return ScalarToLevel(scalar);
}

void AudioMicrophone::SetVolume(std::uint8_t level) {
  if (!volume_) return;
  // For example, level 255 sets 1.0 and level 128 sets about 0.502.
  if (ad::HRESULT hr = volume_->SetMasterVolumeLevelScalar(LevelToScalar(level), nullptr); hr < 0) {
    LogFmt(kLogError, kMicrophoneLog, __LINE__, "SetVolume", "{}", WinError(hr));
  }
}

float AudioMicrophone::PeakValue() {
  if (!meter_) return 0.0f;
  float peak = 0.0f;
  if (ad::HRESULT hr = meter_->GetPeakValue(&peak); hr < 0) {
    LogFmt(kLogError, kMicrophoneLog, __LINE__, "PeakValue", "{}", WinError(hr));
    return 0.0f;
  }
  return peak;
}

bool AudioMicrophone::StartTest() {
  // A running test's stream closes with its recorder.
  recorder_ = std::make_unique<MicRecorder>(names_.wide_id, &test_sink_);
  // Init returns a nonzero error_code on failure. Dropping the recorder then leaves IsTesting
  // false.
  if (recorder_->Init()) {
    recorder_.reset();
    return false;
  }
  return true;
}

}  // namespace audio
