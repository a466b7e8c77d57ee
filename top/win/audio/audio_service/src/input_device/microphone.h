// One capture endpoint as the host's Microphone, with its capture test.
#pragma once

#include <memory>

#include "audio/audio_device_interfaces.h"
#include "platform/mova_rtc/velto_ref_ptr.h"
#include "top/win/audio/audio_service/src/device_common.h"
#include "top/win/audio/audio_service/src/input_device/base_mic.h"

namespace audio {

class AudioMicrophone final : public velto::Microphone {
 public:
  // Empty when the endpoint's interfaces, id or name cannot be read.
  static velto::ref_ptr<velto::Microphone> Make(AudioDevice device);

  const char* FriendlyName() override { return names_.friendly_name.c_str(); }
  const char* Id() override { return names_.id.c_str(); }
  const velto::WCHAR* WideId() override { return names_.wide_id.c_str(); }
  int State() override;
  int Volume() override;
  void SetVolume(std::uint8_t level) override;
  float PeakValue() override;
  // True from a successful StartTest until StopTest. A StartTest that fails also leaves it false.
  bool IsTesting() override { return recorder_ != nullptr; }
  bool StartTest() override;
  // Destroying the recorder releases its capture stream.
  void StopTest() override { recorder_.reset(); }

 private:
  // The constructor is private, so only Make creates instances, and every instance returned has
  // passed Init.
  explicit AudioMicrophone(AudioDevice device) : device_(std::move(device)) {}
  ~AudioMicrophone() override;
  std::error_code Init();

  // The recorder holds this sink's address. Declared before recorder_, the sink is destroyed after
  // it.
  CaptureSink test_sink_;
  AudioDevice device_;
  ad::ComPtr<ad::IAudioEndpointVolume> volume_;
  ad::ComPtr<ad::IAudioMeterInformation> meter_;
  // Filled by Init. The pointers returned by FriendlyName, Id and WideId point into these strings
  // and stay valid as long as the object lives.
  DeviceNames names_;
  std::unique_ptr<MicRecorder> recorder_;
};

}  // namespace audio
