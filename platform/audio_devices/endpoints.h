// Audio endpoints: the device enumerator, endpoint devices and collections,
// property stores and endpoint notifications. The model's endpoints are set
// by tests (audio_test_control.h); notifications reach the registered clients
// on a thread of the model's own.
#pragma once

#include "platform/audio_devices/propvariant.h"
#include "platform/com/unknown.h"

#include <cstdint>

namespace pelora::audio_devices {

using com::GUID;
using com::IID;
using com::IUnknown;
using com::REFIID;
using com::ULONG;
using win::DWORD;
using win::HRESULT;
using CLSID = GUID;
using UINT = std::uint32_t;

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

inline constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
inline constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
inline constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
inline constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
inline constexpr DWORD DEVICE_STATEMASK_ALL = 0xF;

inline constexpr DWORD STGM_READ = 0;
inline constexpr DWORD CLSCTX_ALL = 0x17;

inline constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid = 0;
  friend bool operator==(const PROPERTYKEY&, const PROPERTYKEY&) = default;
};
inline constexpr PROPERTYKEY PKEY_Device_FriendlyName{
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

inline constexpr CLSID CLSID_MMDeviceEnumerator{
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};

class IPropertyStore : public IUnknown {
 public:
  static constexpr IID kIid{0x886D8EEB, 0x8CF2, 0x4446,
                            {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
  // The value is the caller's: PropVariantClear frees it.
  virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;

 protected:
  ~IPropertyStore() = default;
};

class IMMDevice : public IUnknown {
 public:
  static constexpr IID kIid{0xD666063F, 0x1587, 0x4E43,
                            {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
  virtual HRESULT Activate(REFIID riid, DWORD clsctx, PROPVARIANT* params, void** object) = 0;
  virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;
  // The id is allocated with CoTaskMemAlloc; the caller frees it.
  virtual HRESULT GetId(char16_t** id) = 0;
  virtual HRESULT GetState(DWORD* state) = 0;

 protected:
  ~IMMDevice() = default;
};

class IMMEndpoint : public IUnknown {
 public:
  static constexpr IID kIid{0x1BE09788, 0x6894, 0x4089,
                            {0x85, 0x86, 0x9A, 0x2A, 0x6C, 0x26, 0x5A, 0xC5}};
  virtual HRESULT GetDataFlow(EDataFlow* flow) = 0;

 protected:
  ~IMMEndpoint() = default;
};

class IMMDeviceCollection : public IUnknown {
 public:
  static constexpr IID kIid{0x0BD7A1BE, 0x7A1A, 0x44DB,
                            {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
  virtual HRESULT GetCount(UINT* count) = 0;
  virtual HRESULT Item(UINT index, IMMDevice** device) = 0;

 protected:
  ~IMMDeviceCollection() = default;
};

class IMMNotificationClient : public IUnknown {
 public:
  static constexpr IID kIid{0x7991EEC9, 0x7E89, 0x4D85,
                            {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
  virtual HRESULT OnDeviceStateChanged(const char16_t* id, DWORD state) = 0;
  virtual HRESULT OnDeviceAdded(const char16_t* id) = 0;
  virtual HRESULT OnDeviceRemoved(const char16_t* id) = 0;
  virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, const char16_t* id) = 0;
  virtual HRESULT OnPropertyValueChanged(const char16_t* id, const PROPERTYKEY& key) = 0;

 protected:
  ~IMMNotificationClient() = default;
};

class IMMDeviceEnumerator : public IUnknown {
 public:
  static constexpr IID kIid{0xA95664D2, 0x9614, 0x4F35,
                            {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
  // The endpoints of that flow whose state is in the mask, in the order tests
  // added them.
  virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD state_mask,
                                     IMMDeviceCollection** devices) = 0;
  // E_NOTFOUND when the flow has no default for the role.
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;
  virtual HRESULT GetDevice(const char16_t* id, IMMDevice** device) = 0;
  virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
  virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;

 protected:
  ~IMMDeviceEnumerator() = default;
};

// Makes the classes of this facility (the device enumerator); the calling
// thread must be in a COM apartment (CO_E_NOTINITIALIZED otherwise).
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD clsctx, REFIID riid,
                         void** object);

}  // namespace pelora::audio_devices
