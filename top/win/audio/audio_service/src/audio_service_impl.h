// The audio service: lists of the active microphones and speakers, their
// communications defaults, and the endpoint notifications that update them
// on the host's thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_service.h"
#include "top/win/audio/audio_service/src/audio_device.h"

namespace audio {

// BaseAudioService is declared here so that the notification class can hold a pointer to it before
// its definition.
class BaseAudioService;

// Copies each notification and posts it to the run loop: the service's
// lists are touched only on the host's thread.
class AudioDeviceNotification final : public ad::IMMNotificationClient {
 public:
  // The service is borrowed, not owned. The reference count starts at 0, so the first AddRef
  // brings it to 1.
  explicit AudioDeviceNotification(BaseAudioService* service) : service_(service) {}

  ad::HRESULT QueryInterface(ad::REFIID riid, void** object) override;
  // fetch_add returns the value from before the increment, so adding 1 reports the new count, as
  // COM's AddRef must.
  ad::ULONG AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ad::ULONG Release() override;

  ad::HRESULT OnDeviceStateChanged(const char16_t* id, ad::DWORD state) override;
  ad::HRESULT OnDeviceAdded(const char16_t* id) override;
  ad::HRESULT OnDeviceRemoved(const char16_t* id) override;
  ad::HRESULT OnDefaultDeviceChanged(ad::EDataFlow flow, ad::ERole role,
                                     const char16_t* id) override;
  ad::HRESULT OnPropertyValueChanged(const char16_t* id, const ad::PROPERTYKEY& key) override;

  // Host's thread only.
  void Detach() { service_ = nullptr; }

 private:
  // The destructor is private, so the object can only be destroyed from inside the class, through
  // Release, and never on the stack.
  ~AudioDeviceNotification() = default;
  template <class Call>
  void PostToService(Call call);

  // The count is atomic because references are taken and dropped both on the endpoint callbacks'
  // thread and on the host's thread.
  std::atomic<ad::ULONG> count_{0};
  // Set to null by Detach on the host's thread.
  BaseAudioService* service_;
};

class BaseAudioService final : public velto::AudioService {
 public:
  BaseAudioService() = default;
  std::error_code Init();

  void SetListener(velto::AudioServiceListener* listener) override { listener_ = listener; }
  // Narrows the list's size_t to unsigned.
  unsigned MicrophoneCount() override { return static_cast<unsigned>(microphones_.size()); }
  velto::ref_ptr<velto::Microphone> GetMicrophone(std::uint32_t index) override;
  velto::ref_ptr<velto::Microphone> DefaultMicrophone() override { return default_microphone_; }
  unsigned SpeakerCount() override { return static_cast<unsigned>(speakers_.size()); }
  velto::ref_ptr<velto::Speaker> GetSpeaker(std::uint32_t index) override;
  velto::ref_ptr<velto::Speaker> DefaultSpeaker() override { return default_speaker_; }

  // The notifications, on the host's thread.
  void OnDefaultDeviceChanged(ad::EDataFlow flow, ad::ERole role, const std::u16string& id);
  void OnDeviceAdded(const std::u16string& id);
  void OnDeviceRemoved(const std::u16string& id);
  void OnDeviceStateChanged(const std::u16string& id, ad::DWORD state);
  void OnPropertyValueChanged(const std::u16string& id, const ad::PROPERTYKEY& key);

 private:
  // The destructor is private, so instances cannot be deleted directly or live on the stack.
  ~BaseAudioService() override;
  std::error_code InitMicrophone();
  std::error_code InitSpeaker();
  velto::ref_ptr<velto::Microphone> FindMicrophone(const std::u16string& id);
  velto::ref_ptr<velto::Speaker> FindSpeaker(const std::u16string& id);
  velto::ref_ptr<velto::Microphone> RemoveMicrophone(const std::u16string& id);
  velto::ref_ptr<velto::Speaker> RemoveSpeaker(const std::u16string& id);

  // This is a COM reference to the callback object. Its lifetime is governed by its own count, not
  // by this service alone.
  ad::ComPtr<AudioDeviceNotification> notification_;
  std::shared_ptr<AudioDeviceEnum> enumerator_;
  // Borrowed and null until SetListener is called. The service never deletes it.
  velto::AudioServiceListener* listener_ = nullptr;
  std::vector<velto::ref_ptr<velto::Microphone>> microphones_;
  std::vector<velto::ref_ptr<velto::Speaker>> speakers_;
  // Returned as-is by DefaultMicrophone, and may be empty.
  velto::ref_ptr<velto::Microphone> default_microphone_;
  velto::ref_ptr<velto::Speaker> default_speaker_;
};

}  // namespace audio
