// The host's view of the machine's audio endpoints: the active microphones
// and speakers, the communications defaults, and their changes reported to
// the host's listener on the thread that drains the run loop.
#pragma once

#include "audio/audio_device_interfaces.h"
#include "platform/mova_rtc/velto_ref_ptr.h"

namespace velto {

// Implemented by the host; the service holds it without counting references.
class AudioServiceListener {
 public:
  virtual void OnDefaultMicrophoneChanged(ref_ptr<Microphone> microphone) = 0;
  virtual void OnMicrophoneAdded(ref_ptr<Microphone> microphone) = 0;
  virtual void OnMicrophoneRemoved(ref_ptr<Microphone> microphone) = 0;
  virtual void OnMicrophoneStateChanged(ref_ptr<Microphone> microphone, bool disabled) = 0;
  virtual void OnDefaultSpeakerChanged(ref_ptr<Speaker> speaker) = 0;
  virtual void OnSpeakerAdded(ref_ptr<Speaker> speaker) = 0;
  virtual void OnSpeakerRemoved(ref_ptr<Speaker> speaker) = 0;
  virtual void OnSpeakerStateChanged(ref_ptr<Speaker> speaker, bool disabled) = 0;

 protected:
  ~AudioServiceListener() = default;
};

class AudioService : public RefCountInterface {
 public:
  // Null when the endpoints could not be listed. Make and release the
  // service on one thread: it enters a COM apartment there.
  static ref_ptr<AudioService> Make();

  virtual void SetListener(AudioServiceListener* listener) = 0;
  virtual unsigned MicrophoneCount() = 0;
  virtual ref_ptr<Microphone> GetMicrophone(std::uint32_t index) = 0;
  virtual ref_ptr<Microphone> DefaultMicrophone() = 0;
  virtual unsigned SpeakerCount() = 0;
  virtual ref_ptr<Speaker> GetSpeaker(std::uint32_t index) = 0;
  virtual ref_ptr<Speaker> DefaultSpeaker() = 0;

 protected:
  AudioService();
  ~AudioService() override;
};

}  // namespace velto
