/*
 * Wraps one render endpoint for the host. Make runs Init, which takes the endpoint's session
 * volume and peak meter and reads its names, and any failing step makes Make return null. Volume,
 * SetVolume and PeakValue use those interfaces, State asks the endpoint itself, and Play hands the
 * URL and the wide id to a media player that is kept until Stop or destruction.
 */
#include "speaker.h"

#include "audio/audio_log.h"
#include "top/orvo_sdk/src/win_error.h"

namespace audio {
namespace {
constexpr const char* kSpeakerLog = "top/win/audio/audio_service/src/output_device/speaker";
}

// Init failures are logged here and give null.
velto::ref_ptr<velto::Speaker> AudioSpeaker::Make(AudioDevice device) {
  velto::ref_ptr<AudioSpeaker> speaker(new AudioSpeaker(std::move(device)));
  if (std::error_code ec = speaker->Init()) {
    LogFmt(kLogError, kSpeakerLog, __LINE__, "Make", "AudioSpeaker::Make {}", ec);
    return nullptr;
  }
  return speaker;
}

// The player goes first, which stops any playback, and the device goes last.
AudioSpeaker::~AudioSpeaker() {
  player_.reset();
  meter_.reset();
  session_volume_.reset();
  device_ = AudioDevice();
}

std::error_code AudioSpeaker::Init() {
  ad::IMMDevice* endpoint = device_.endpoint();
  ad::ComPtr<ad::IAudioSessionManager> manager;
  ad::HRESULT hr = endpoint->Activate(ad::IAudioSessionManager::kIid, ad::CLSCTX_ALL, nullptr,
                                      manager.put_void());
  // A null session GUID with 0 selects this process's default audio session on the endpoint.
  if (hr >= 0) hr = manager->GetSimpleAudioVolume(nullptr, 0, session_volume_.put());
  if (hr < 0) {
    std::error_code ec = WinError(hr);
    LogFmt(kLogError, kSpeakerLog, __LINE__, "Init", "ActivateVolume {}", ec);
    return ec;
  }
  if (hr = endpoint->Activate(ad::IAudioMeterInformation::kIid, ad::CLSCTX_ALL, nullptr,
                              meter_.put_void());
      hr < 0) {
    std::error_code ec = WinError(hr);
    LogFmt(kLogError, kSpeakerLog, __LINE__, "Init", "ActivateMeterInfo {}", ec);
    return ec;
  }
  return ReadDeviceNames(device_, kSpeakerLog, names_);
}

int AudioSpeaker::State() {
  ad::DWORD state = 0;
  if (ad::HRESULT hr = device_.endpoint()->GetState(&state); hr < 0) {
    LogFmt(kLogError, kSpeakerLog, __LINE__, "State", "get state failed {}", WinError(hr));
    return 1;
  }
  return DeviceStateValue(state);
}

int AudioSpeaker::Volume() {
  float scalar = 0.0f;
  if (!session_volume_ || session_volume_->GetMasterVolume(&scalar) < 0) return 0;
  return ScalarToLevel(scalar);
}

void AudioSpeaker::SetVolume(std::uint8_t level) {
  if (session_volume_) session_volume_->SetMasterVolume(LevelToScalar(level), nullptr);
}

float AudioSpeaker::PeakValue() {
  if (!meter_) return 0.0f;
  float peak = 0.0f;
  if (ad::HRESULT hr = meter_->GetPeakValue(&peak); hr < 0) {
    LogFmt(kLogError, kSpeakerLog, __LINE__, "PeakValue", "PeakValue {}", WinError(hr));
    return 0.0f;
  }
  return peak;
}

// Returns -1 for a null URL, for a loop count of 0, or while a player is still kept; the player
// stays until Stop even when its Play failed.
int AudioSpeaker::Play(const velto::WCHAR* url, int loop_count) {
  if (url == nullptr || loop_count == 0 || player_) return -1;
  player_ = std::make_unique<MFTMediaPlayer>();
  return player_->Play(url, names_.wide_id, loop_count);
}

// Destroying the player after its Stop lets Play start again.
int AudioSpeaker::Stop() {
  if (!player_) return 0;
  const int result = player_->Stop();
  player_.reset();
  return result;
}

}  // namespace audio
