/*
 * Builds the audio service and keeps its microphone and speaker lists current. Init enters COM
 * through AudioDeviceEnum, registers an endpoint notification client, then fills both lists and
 * their defaults from the active endpoints. Each system notification copies its arguments and
 * posts a task to the run loop, and the task calls BaseAudioService there. The task goes through a
 * shared notification object that the service detaches when it is destroyed, so tasks still queued
 * then do nothing. Listener callbacks follow each change to the lists or defaults.
 */
#include <bit>

#include "audio/audio_log.h"
#include "audio_service_impl.h"
#include "top/orvo_sdk/src/run_loop.h"
#include "top/orvo_sdk/src/win_error.h"
#include "top/win/audio/audio_service/src/input_device/microphone.h"
#include "top/win/audio/audio_service/src/output_device/speaker.h"

namespace velto {

MicrophoneInterface::MicrophoneInterface() = default;
MicrophoneInterface::~MicrophoneInterface() = default;
Microphone::Microphone() = default;
Microphone::~Microphone() = default;
AudioRenderInterface::AudioRenderInterface() = default;
AudioRenderInterface::~AudioRenderInterface() = default;
Speaker::Speaker() = default;
Speaker::~Speaker() = default;
AudioService::AudioService() = default;
AudioService::~AudioService() = default;

// A failing Init logs the error and returns null, dropping the only reference to the partly built
// service.
ref_ptr<AudioService> AudioService::Make() {
  ref_ptr<audio::BaseAudioService> service(new audio::BaseAudioService);
  if (std::error_code ec = service->Init()) {
    audio::LogFmt(audio::kLogError, "top/win/audio/audio_service/src/audio_service", __LINE__,
                  "Make", "AudioService::Make {}", ec);
    return nullptr;
  }
  return service;
}

}  // namespace velto

namespace audio {
namespace {

constexpr const char* kAudioServiceLog = "top/win/audio/audio_service/src/audio_service";

// A null id becomes empty, and HasId never matches an empty id.
std::u16string Copy(const char16_t* id) { return id ? std::u16string(id) : std::u16string(); }

// Exact code-unit comparison; an empty id matches nothing.
template <class Device>
bool HasId(const velto::ref_ptr<Device>& device, const std::u16string& id) {
  return !id.empty() && device->WideId() == id;
}

template <class Device>
velto::ref_ptr<Device> FindIn(const std::vector<velto::ref_ptr<Device>>& all,
                              const std::u16string& id) {
  for (const auto& device : all) {
    if (HasId(device, id)) return device;
  }
  return nullptr;
}

template <class Device>
velto::ref_ptr<Device> RemoveFrom(std::vector<velto::ref_ptr<Device>>& all,
                                  const std::u16string& id) {
  velto::ref_ptr<Device> first = FindIn(all, id);
  // Every entry with the id is erased, and the first of them is returned.
  if (first) std::erase_if(all, [&](const velto::ref_ptr<Device>& d) { return HasId(d, id); });
  return first;
}

}  // namespace

ad::HRESULT AudioDeviceNotification::QueryInterface(ad::REFIID riid, void** object) {
  if (object == nullptr) return static_cast<ad::HRESULT>(0x80004003u);
  if (riid == pelora::com::IID_IUnknown || riid == ad::IMMNotificationClient::kIid) {
    *object = static_cast<ad::IMMNotificationClient*>(this);
    AddRef();
    return pelora::win::S_OK;
  }
  *object = nullptr;
  return pelora::win::E_NOINTERFACE;
}

ad::ULONG AudioDeviceNotification::Release() {
  // fetch_sub returns the count before the decrement, so subtracting 1 gives what remains; the
  // object deletes itself at zero.
  const ad::ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

template <class Call>
void AudioDeviceNotification::PostToService(Call call) {
  // This reference is kept by the task through self, so the notification object outlives the
  // callback and a service destroyed in between. The task calls the service only while service_ is
  // not null.
  AddRef();
  ad::ComPtr<AudioDeviceNotification> self(this);
  orvo_sdk::RunLoop::Instance().Post([self = std::move(self), call = std::move(call)]() mutable {
    if (self->service_ != nullptr) call(*self->service_);
  });
}

ad::HRESULT AudioDeviceNotification::OnDefaultDeviceChanged(ad::EDataFlow flow, ad::ERole role,
                                                            const char16_t* id) {
  // The task runs later on the run loop's thread, after the callback's id pointer may be gone, so
  // the id is copied into an owned string now.
  PostToService([flow, role, id = Copy(id)](BaseAudioService& s) {
    s.OnDefaultDeviceChanged(flow, role, id);
  });
  return pelora::win::S_OK;
}

ad::HRESULT AudioDeviceNotification::OnDeviceAdded(const char16_t* id) {
  PostToService([id = Copy(id)](BaseAudioService& s) { s.OnDeviceAdded(id); });
  return pelora::win::S_OK;
}

ad::HRESULT AudioDeviceNotification::OnDeviceRemoved(const char16_t* id) {
  PostToService([id = Copy(id)](BaseAudioService& s) { s.OnDeviceRemoved(id); });
  return pelora::win::S_OK;
}

ad::HRESULT AudioDeviceNotification::OnDeviceStateChanged(const char16_t* id, ad::DWORD state) {
  PostToService([id = Copy(id), state](BaseAudioService& s) { s.OnDeviceStateChanged(id, state); });
  return pelora::win::S_OK;
}

ad::HRESULT AudioDeviceNotification::OnPropertyValueChanged(const char16_t* id,
                                                            const ad::PROPERTYKEY& key) {
  PostToService([id = Copy(id), key](BaseAudioService& s) { s.OnPropertyValueChanged(id, key); });
  return pelora::win::S_OK;
}

std::error_code BaseAudioService::Init() {
  std::error_code ec;
  enumerator_ = AudioDeviceEnum::Make(ec);
  if (ec) {
    LogFmt(kLogError, kAudioServiceLog, __LINE__, "Init", "AudioDeviceEnum::Make {}", ec);
    return ec;
  }
  // The client stays referenced by notification_ even if registration fails, and the destructor
  // then tries to unregister it.
  auto* client = new AudioDeviceNotification(this);
  client->AddRef();
  notification_ = ad::ComPtr<AudioDeviceNotification>(client);
  if (ad::HRESULT hr = enumerator_->enumerator()->RegisterEndpointNotificationCallback(client);
      hr < 0) {
    ec = WinError(hr);
    LogFmt(kLogError, kAudioServiceLog, __LINE__, "Init", "ResigterNotification {}", ec);
    return ec;
  }
  // Microphones come before speakers. A microphone failure returns before any speaker is listed,
  // while a speaker failure is logged and also returned.
  if (ec = InitMicrophone(); ec) {
    LogFmt(kLogError, kAudioServiceLog, __LINE__, "Init", "InitMicrophone {}", ec);
    return ec;
  }
  if (ec = InitSpeaker(); ec) {
    LogFmt(kLogError, kAudioServiceLog, __LINE__, "Init", "InitSpeaker {}", ec);
  }
  return ec;
}

namespace {

// The list and default of one kind of device, filled from the active
// endpoints of its flow.
template <class Device, class MakeDevice, class GetDefault>
std::error_code InitDevices(AudioDeviceEnum& enumerator, ad::EDataFlow flow, const char* function,
                            const char* make_failed, const char* default_failed,
                            const char* id_failed, MakeDevice make, GetDefault get_default,
                            std::vector<velto::ref_ptr<Device>>& list,
                            velto::ref_ptr<Device>& default_device) {
  // Only endpoints in the active state are listed. A failing EnumAudioEndpoints returns its error
  // with the list untouched.
  std::error_code ec;
  ad::ComPtr<ad::IMMDeviceCollection> collection;
  if (ad::HRESULT hr = enumerator.enumerator()->EnumAudioEndpoints(flow, ad::DEVICE_STATE_ACTIVE,
                                                                   collection.put());
      hr < 0) {
    return WinError(hr);
  }
  ad::UINT count = 0;
  if (ad::HRESULT hr = collection->GetCount(&count); hr < 0) {
    // Tolerated: this kind starts empty, without a default.
    LogFmt(kLogError, kAudioServiceLog, __LINE__, function, "collection.Count {}", WinError(hr));
    return {};
  }
  // With no endpoints, the default is never looked up and default_device keeps its value.
  if (count == 0) return {};
  list.reserve(count);
  for (ad::UINT i = 0; i < count; ++i) {
    ad::ComPtr<ad::IMMDevice> item;
    if (ad::HRESULT hr = collection->Item(i, item.put()); hr < 0) {
      ec = WinError(hr);
      LogFmt(kLogError, kAudioServiceLog, __LINE__, function, "collection.GetDevice {}", ec);
      // An item that cannot be fetched is logged and left out of the list.
      continue;
    }
    if (auto device = make(AudioDevice(std::move(item)))) {
      list.push_back(std::move(device));
    } else {
      LogFmt(kLogError, kAudioServiceLog, __LINE__, function, "{}", make_failed);
    }
  }
  AudioDevice default_record = get_default(enumerator, ec);
  if (ec) {
    LogFmt(kLogError, kAudioServiceLog, __LINE__, function, fmt::runtime(default_failed), ec);
    return ec;
  }
  const std::u16string& id = default_record.Id(ec);
  if (ec) {
    LogFmt(kLogError, kAudioServiceLog, __LINE__, function, fmt::runtime(id_failed), ec);
    return ec;
  }
  // The default is taken from the list by id. A default endpoint that is not among the listed
  // devices leaves no default.
  default_device = id.empty() ? nullptr : FindIn(list, id);
  return {};
}

}  // namespace

std::error_code BaseAudioService::InitMicrophone() {
  return InitDevices<velto::Microphone>(
      *enumerator_, ad::eCapture, "InitMicrophone", "AudioMicrophone::Make failed", "{}",
      "default_mic.Id() {}", AudioMicrophone::Make,
      [](AudioDeviceEnum& e, std::error_code& ec) { return e.GetDefaultCapture(ec); }, microphones_,
      default_microphone_);
}

std::error_code BaseAudioService::InitSpeaker() {
  return InitDevices<velto::Speaker>(
      *enumerator_, ad::eRender, "InitSpeaker", "AudioSpeaker::Make failed", "GetDefaultRender {}",
      "default_spk.Id() {}", AudioSpeaker::Make,
      [](AudioDeviceEnum& e, std::error_code& ec) { return e.GetDefaultRender(ec); }, speakers_,
      default_speaker_);
}

BaseAudioService::~BaseAudioService() {
  if (enumerator_ && notification_) {
    // Unregistering first stops new notifications from arriving while the service is torn down.
    if (ad::HRESULT hr =
            enumerator_->enumerator()->UnregisterEndpointNotificationCallback(notification_.get());
        hr < 0) {
      LogFmt(kLogError, kAudioServiceLog, __LINE__, "~BaseAudioService", "UnresigterNotification {}",
             WinError(hr));
    }
  }
  enumerator_.reset();
  // Tasks already posted still hold the notification object; detaching it makes them skip the
  // service that is going away.
  if (notification_) notification_->Detach();
  notification_.reset();
  default_speaker_ = nullptr;
  default_microphone_ = nullptr;
  speakers_.clear();
  microphones_.clear();
}

velto::ref_ptr<velto::Microphone> BaseAudioService::GetMicrophone(std::uint32_t index) {
  // An index past the end gives null instead of failing.
  return index < microphones_.size() ? microphones_[index] : nullptr;
}

velto::ref_ptr<velto::Speaker> BaseAudioService::GetSpeaker(std::uint32_t index) {
  return index < speakers_.size() ? speakers_[index] : nullptr;
}

velto::ref_ptr<velto::Microphone> BaseAudioService::FindMicrophone(const std::u16string& id) {
  return FindIn(microphones_, id);
}
velto::ref_ptr<velto::Speaker> BaseAudioService::FindSpeaker(const std::u16string& id) {
  return FindIn(speakers_, id);
}
velto::ref_ptr<velto::Microphone> BaseAudioService::RemoveMicrophone(const std::u16string& id) {
  return RemoveFrom(microphones_, id);
}
velto::ref_ptr<velto::Speaker> BaseAudioService::RemoveSpeaker(const std::u16string& id) {
  return RemoveFrom(speakers_, id);
}

void BaseAudioService::OnDefaultDeviceChanged(ad::EDataFlow flow, ad::ERole role,
                                              const std::u16string& id) {
  // Only communications-role changes count. Each one replaces the default, and an id that is not
  // listed sets it to null and reports null.
  if (role != ad::eCommunications) return;
  if (flow == ad::eRender) {
    default_speaker_ = FindSpeaker(id);
    if (listener_) listener_->OnDefaultSpeakerChanged(default_speaker_);
  } else if (flow == ad::eCapture) {
    default_microphone_ = FindMicrophone(id);
    if (listener_) listener_->OnDefaultMicrophoneChanged(default_microphone_);
  }
}

void BaseAudioService::OnDeviceAdded(const std::u16string& id) {
  ad::ComPtr<ad::IMMDevice> endpoint;
  if (ad::HRESULT hr = enumerator_->enumerator()->GetDevice(id.c_str(), endpoint.put()); hr < 0) {
    LogFmt(kLogError, kAudioServiceLog, __LINE__, "OnDeviceAdded", "GetDevice {}", WinError(hr));
    return;
  }
  ad::ComPtr<ad::IMMEndpoint> flow_of;
  // eAll stays only if the flow cannot be read, and that case has already returned. Any flow other
  // than render or capture adds nothing.
  ad::EDataFlow flow = ad::eAll;
  ad::HRESULT hr = endpoint->QueryInterface(ad::IMMEndpoint::kIid, flow_of.put_void());
  if (hr >= 0) hr = flow_of->GetDataFlow(&flow);
  if (hr < 0) {
    LogFmt(kLogError, kAudioServiceLog, __LINE__, "OnDeviceAdded", "Flow {}", WinError(hr));
    return;
  }
  if (flow == ad::eRender) {
    // A device whose Make fails is dropped without notice. The new device is appended without
    // checking the list for its id.
    if (auto speaker = AudioSpeaker::Make(AudioDevice(std::move(endpoint)))) {
      speakers_.push_back(speaker);
      if (listener_) listener_->OnSpeakerAdded(speaker);
    }
  } else if (flow == ad::eCapture) {
    if (auto microphone = AudioMicrophone::Make(AudioDevice(std::move(endpoint)))) {
      microphones_.push_back(microphone);
      if (listener_) listener_->OnMicrophoneAdded(microphone);
    }
  }
}

void BaseAudioService::OnDeviceRemoved(const std::u16string& id) {
  // Microphones are searched first, and the first match ends the search. Removing a device that is
  // the default also clears the default.
  if (auto microphone = RemoveMicrophone(id)) {
    if (microphone == default_microphone_) default_microphone_ = nullptr;
    if (listener_) listener_->OnMicrophoneRemoved(microphone);
    return;
  }
  if (auto speaker = RemoveSpeaker(id)) {
    if (speaker == default_speaker_) default_speaker_ = nullptr;
    if (listener_) listener_->OnSpeakerRemoved(speaker);
  }
}

void BaseAudioService::OnDeviceStateChanged(const std::u16string& id, ad::DWORD state) {
  // Only a single state flag is acted on; a mask with zero or two bits set is ignored.
  if (std::popcount(state) != 1) return;
  if (state == ad::DEVICE_STATE_NOTPRESENT || state == ad::DEVICE_STATE_UNPLUGGED) {
    OnDeviceRemoved(id);
    return;
  }
  const bool disabled = state == ad::DEVICE_STATE_DISABLED;
  // Any other single state is ignored. A disabled or active device is reported to the listener if
  // it is listed.
  if (!disabled && state != ad::DEVICE_STATE_ACTIVE) return;
  if (auto microphone = FindMicrophone(id)) {
    if (listener_) listener_->OnMicrophoneStateChanged(microphone, disabled);
  } else if (auto speaker = FindSpeaker(id)) {
    if (listener_) listener_->OnSpeakerStateChanged(speaker, disabled);
  } else if (!disabled) {
    // An unlisted device that becomes active is added as if it had just appeared. An unlisted
    // device that becomes disabled is ignored.
    OnDeviceAdded(id);
  }
}

// Property changes are accepted and ignored.
void BaseAudioService::OnPropertyValueChanged(const std::u16string&, const ad::PROPERTYKEY&) {}

}  // namespace audio
