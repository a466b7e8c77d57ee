// One render endpoint as the host's Speaker, with media playback on it.
#pragma once

#include <memory>

#include "audio/audio_device_interfaces.h"
#include "platform/audio_devices/endpoint_volume.h"
#include "platform/mova_rtc/velto_ref_ptr.h"
#include "top/win/audio/audio_service/src/device_common.h"
#include "top/win/audio/audio_service/src/output_device/mft_media_player.h"

namespace audio {

// Constructor and destructor are private, so objects come only from Make and are held through
// velto::ref_ptr.
class AudioSpeaker final : public velto::Speaker {
 public:
  // Empty when the endpoint's interfaces, id or name cannot be read.
  static velto::ref_ptr<velto::Speaker> Make(AudioDevice device);

  // These return pointers into names_, which Init fills once.
  const char* FriendlyName() override { return names_.friendly_name.c_str(); }
  const char* Id() override { return names_.id.c_str(); }
  const velto::WCHAR* WideId() override { return names_.wide_id.c_str(); }
  int State() override;
  int Volume() override;
  void SetVolume(std::uint8_t level) override;
  float PeakValue() override;
  int Play(const velto::WCHAR* url, int loop_count) override;
  // Without a player, Pause and Resume do nothing and return 0.
  int Pause() override { return player_ ? player_->Pause() : 0; }
  int Resume() override { return player_ ? player_->Resume() : 0; }
  int Stop() override;

 private:
  explicit AudioSpeaker(AudioDevice device) : device_(std::move(device)) {}
  ~AudioSpeaker() override;
  std::error_code Init();

  // Its endpoint is used by Init and State.
  AudioDevice device_;
  ad::ComPtr<ad::ISimpleAudioVolume> session_volume_;
  ad::ComPtr<ad::IAudioMeterInformation> meter_;
  DeviceNames names_;
  // Set by Play and cleared by Stop and the destructor; while it is set, Play refuses.
  std::unique_ptr<MFTMediaPlayer> player_;
};

}  // namespace audio
