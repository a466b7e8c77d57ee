// The exported microphone and speaker interfaces. Ids come as UTF-8 and as
// NUL-terminated UTF-16 (WCHAR); every text is owned by its device object.
#pragma once

#include <cstdint>

#include "platform/mova_rtc/velto_ref_count.h"

namespace velto {

using WCHAR = char16_t;

class MicrophoneInterface : public RefCountInterface {
 public:
  virtual const char* FriendlyName() = 0;
  virtual const char* Id() = 0;

 protected:
  MicrophoneInterface();
  ~MicrophoneInterface() override;
};

class Microphone : public MicrophoneInterface {
 public:
  Microphone();
  ~Microphone() override;

  virtual const WCHAR* WideId() = 0;
  // 0 while the endpoint is active, 1 otherwise.
  virtual int State() = 0;
  // The endpoint's master volume, 0 to 255.
  virtual int Volume() = 0;
  virtual void SetVolume(std::uint8_t level) = 0;
  // 0.0 to 1.0.
  virtual float PeakValue() = 0;
  virtual bool IsTesting() = 0;
  virtual bool StartTest() = 0;
  virtual void StopTest() = 0;
};

class AudioRenderInterface : public RefCountInterface {
 public:
  virtual const char* FriendlyName() = 0;
  virtual const char* Id() = 0;

 protected:
  AudioRenderInterface();
  ~AudioRenderInterface() override;
};

class Speaker : public AudioRenderInterface {
 public:
  Speaker();
  ~Speaker() override;

  virtual const WCHAR* WideId() = 0;
  virtual int State() = 0;
  // This process's volume on the endpoint, 0 to 255.
  virtual int Volume() = 0;
  virtual void SetVolume(std::uint8_t level) = 0;
  virtual float PeakValue() = 0;
  // Plays the media `loop_count` times (negative: until Stop). 0 when
  // playback started, -1 when refused, otherwise the player's failure.
  virtual int Play(const WCHAR* url, int loop_count) = 0;
  virtual int Pause() = 0;
  virtual int Resume() = 0;
  virtual int Stop() = 0;
};

}  // namespace velto
