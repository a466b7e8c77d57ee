// Volume and level interfaces of an endpoint: its master volume, its peak
// meter, and the volume of this process's audio session on it.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

namespace pelora::audio_devices {

using com::GUID;
using com::IID;
using com::IUnknown;
using win::BOOL;
using win::HRESULT;

class IAudioEndpointVolume : public IUnknown {
 public:
  static constexpr IID kIid{
      0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};
  virtual HRESULT SetMasterVolumeLevelScalar(float level, const GUID* event_context) = 0;
  virtual HRESULT GetMasterVolumeLevelScalar(float* level) = 0;

 protected:
  ~IAudioEndpointVolume() = default;
};

class IAudioMeterInformation : public IUnknown {
 public:
  static constexpr IID kIid{
      0xC02216F6, 0x8C67, 0x4B5B, {0x9D, 0x00, 0xD0, 0x08, 0xE7, 0x3E, 0x00, 0x64}};
  virtual HRESULT GetPeakValue(float* peak) = 0;

 protected:
  ~IAudioMeterInformation() = default;
};

class ISimpleAudioVolume : public IUnknown {
 public:
  static constexpr IID kIid{
      0x87CE5498, 0x68D6, 0x44E5, {0x92, 0x15, 0x6D, 0xA4, 0x7E, 0xF8, 0x83, 0xD8}};
  virtual HRESULT SetMasterVolume(float level, const GUID* event_context) = 0;
  virtual HRESULT GetMasterVolume(float* level) = 0;

 protected:
  ~ISimpleAudioVolume() = default;
};

class IAudioSessionManager : public IUnknown {
 public:
  static constexpr IID kIid{
      0xBFA971F1, 0x4D5E, 0x40BB, {0x93, 0x5E, 0x96, 0x70, 0x39, 0xBF, 0xBE, 0xE4}};
  // A null session id names this process's default session.
  virtual HRESULT GetSimpleAudioVolume(const GUID* session, BOOL cross_process,
                                       ISimpleAudioVolume** volume) = 0;

 protected:
  ~IAudioSessionManager() = default;
};

}  // namespace pelora::audio_devices
