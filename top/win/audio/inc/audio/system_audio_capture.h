// System-audio capture: what the computer plays, for every process but one
// process tree or for one process tree only, handed to the host's sink on the
// capture thread "system_audio_capturer".
#pragma once

#include "platform/mova_rtc/velto_ref_ptr.h"
#include "platform/mova_rtc/velto_ref_count.h"

#include <cstdint>
#include <system_error>

namespace velto {

// One captured buffer, valid only during OnAudioData: 16-bit signed PCM,
// channels interleaved, frames x 4 bytes.
struct AudioPacket {
  const void* data = nullptr;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t frames = 0;
  std::uint64_t reserved = 0;
};

class AudioSourceInterface {
 public:
  virtual ~AudioSourceInterface();
  // Called with the capture object's sink lock held: must not call back into
  // that object nor drop its last reference.
  virtual void OnAudioData(const AudioPacket* packet, float volume) = 0;

 protected:
  AudioSourceInterface();
};

class AudioCaptureInterface : public RefCountInterface {
 public:
  ~AudioCaptureInterface() override;
  virtual void SetSink(AudioSourceInterface* sink) = 0;
  virtual float Volume() = 0;
  virtual void SetVolume(float volume) = 0;

 protected:
  AudioCaptureInterface();
};

class SystemAudioCaptureInterface : public AudioCaptureInterface {
 public:
  static ref_ptr<SystemAudioCaptureInterface> Make();

  virtual bool IsStarted() = 0;
  virtual std::error_code Start() = 0;
  virtual std::error_code StartIncludeProcess(std::uint32_t process_id) = 0;
  virtual std::error_code StartExcludeProcess(std::uint32_t process_id) = 0;
  virtual void Stop() = 0;

 protected:
  SystemAudioCaptureInterface();
  ~SystemAudioCaptureInterface() override;
};

}  // namespace velto
