/*
 * Wraps the system's endpoint enumerator and its endpoints. AudioDevice::Id and FriendlyName read
 * from the endpoint lazily and cache the result, retrying on later calls while the cache is empty.
 * AudioDeviceEnum::Make enters COM on the calling thread before creating the enumerator, and the
 * destructor releases the enumerator before leaving COM.
 */
#include "audio_device.h"

#include "platform/com/apartment.h"
#include "platform/windows/system.h"
#include "top/orvo_sdk/src/wide_to_multibyte.h"
#include "top/orvo_sdk/src/win_error.h"

namespace audio {

std::error_code WinError(ad::HRESULT hr) { return win::error::make_win_error(hr); }

const std::u16string& AudioDevice::Id(std::error_code& ec) {
  // An empty id means not yet read. A failed GetId leaves it empty, so the next call tries again.
  if (!id_.empty() || !endpoint_) return id_;
  char16_t* id = nullptr;
  if (ad::HRESULT hr = endpoint_->GetId(&id); hr < 0) {
    ec = WinError(hr);
    return id_;
  }
  id_ = id ? id : u"";
  ad::CoTaskMemFree(id);
  return id_;
}

const std::string& AudioDevice::FriendlyName(std::error_code& ec) {
  if (!friendly_name_.empty() || !endpoint_) return friendly_name_;
  ad::ComPtr<ad::IPropertyStore> store;
  if (ad::HRESULT hr = endpoint_->OpenPropertyStore(ad::STGM_READ, store.put()); hr < 0) {
    ec = WinError(hr);
    return friendly_name_;
  }
  ad::PROPVARIANT value;
  ad::PropVariantInit(&value);
  if (ad::HRESULT hr = store->GetValue(ad::PKEY_Device_FriendlyName, &value); hr < 0) {
    ec = WinError(hr);
  } else if (value.vt == ad::VT_LPWSTR && value.pwszVal != nullptr) {
    friendly_name_ = velto::WideToMultiByte(pelora::win::CP_UTF8, value.pwszVal, -1);
  }
  ad::PropVariantClear(&value);
  return friendly_name_;
}

std::shared_ptr<AudioDeviceEnum> AudioDeviceEnum::Make(std::error_code& ec) {
  namespace com = pelora::com;
  ad::HRESULT hr = com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
  // A thread already in an incompatible apartment fails the first call with a negative HRESULT and
  // gets the second. A non-negative result, including already initialized, still needs the
  // matching CoUninitialize.
  if (hr < 0) hr = com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED);
  if (hr < 0) {
    ec = WinError(hr);
    return nullptr;
  }
  ad::ComPtr<ad::IMMDeviceEnumerator> enumerator;
  hr = ad::CoCreateInstance(ad::CLSID_MMDeviceEnumerator, nullptr, ad::CLSCTX_ALL,
                            ad::IMMDeviceEnumerator::kIid, enumerator.put_void());
  if (hr < 0) {
    ec = WinError(hr);
    // Balances the successful CoInitializeEx, since no object will own it.
    com::CoUninitialize();
    return nullptr;
  }
  return std::shared_ptr<AudioDeviceEnum>(new AudioDeviceEnum(true, std::move(enumerator)));
}

AudioDeviceEnum::~AudioDeviceEnum() {
  // The enumerator is a COM object and must be released before COM is left on this thread.
  enumerator_.reset();
  if (owns_com_) pelora::com::CoUninitialize();
}

AudioDevice AudioDeviceEnum::GetDefault(ad::EDataFlow flow, std::error_code& ec) {
  ad::ComPtr<ad::IMMDevice> endpoint;
  if (ad::HRESULT hr =
          enumerator_->GetDefaultAudioEndpoint(flow, ad::eCommunications, endpoint.put());
      hr < 0) {
    ec = WinError(hr);
    return AudioDevice();
  }
  return AudioDevice(std::move(endpoint));
}

AudioDevice AudioDeviceEnum::GetDefaultCapture(std::error_code& ec) {
  return GetDefault(ad::eCapture, ec);
}

AudioDevice AudioDeviceEnum::GetDefaultRender(std::error_code& ec) {
  return GetDefault(ad::eRender, ec);
}

}  // namespace audio
