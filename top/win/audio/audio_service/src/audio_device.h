// The system's endpoint enumerator with the COM apartment it needs, and the
// record of one endpoint from which device objects are made.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "platform/audio_devices/com_ptr.h"
#include "platform/audio_devices/endpoints.h"

namespace audio {

namespace ad = pelora::audio_devices;

// Failures of system calls: the HRESULT in the Windows category.
std::error_code WinError(ad::HRESULT hr);

class AudioDevice {
 public:
  AudioDevice() = default;
  explicit AudioDevice(ad::ComPtr<ad::IMMDevice> endpoint) : endpoint_(std::move(endpoint)) {}
  AudioDevice(AudioDevice&&) = default;
  AudioDevice& operator=(AudioDevice&&) = default;
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  ad::IMMDevice* endpoint() const { return endpoint_.get(); }
  // The UTF-16 id, read from the endpoint the first time it is needed.
  const std::u16string& Id(std::error_code& ec);
  // The UTF-8 friendly name; read again while it is empty.
  const std::string& FriendlyName(std::error_code& ec);

  ad::ComPtr<ad::IMMDevice> endpoint_;
  std::u16string id_;
  std::string friendly_name_;
};

class AudioDeviceEnum {
 public:
  // Enters a COM apartment on the calling thread (multithreaded, else
  // apartment-threaded); the last owner must drop it on that thread.
  static std::shared_ptr<AudioDeviceEnum> Make(std::error_code& ec);
  ~AudioDeviceEnum();
  AudioDeviceEnum(const AudioDeviceEnum&) = delete;
  AudioDeviceEnum& operator=(const AudioDeviceEnum&) = delete;

  // The communications defaults; on failure the record has no endpoint.
  AudioDevice GetDefaultCapture(std::error_code& ec);
  AudioDevice GetDefaultRender(std::error_code& ec);
  ad::IMMDeviceEnumerator* enumerator() const { return enumerator_.get(); }

 private:
  AudioDeviceEnum(bool owns_com, ad::ComPtr<ad::IMMDeviceEnumerator> enumerator)
      : owns_com_(owns_com), enumerator_(std::move(enumerator)) {}
  AudioDevice GetDefault(ad::EDataFlow flow, std::error_code& ec);

  bool owns_com_;
  ad::ComPtr<ad::IMMDeviceEnumerator> enumerator_;
};

}  // namespace audio
