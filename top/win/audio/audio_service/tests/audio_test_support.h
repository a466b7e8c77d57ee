// What the audio service, microphone and speaker tests share: model resets,
// endpoints, log reading, waiting, and a listener that writes down its calls.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_service.h"
#include "platform/audio_devices/audio_test_control.h"
#include "platform/media_foundation/media_foundation_test_control.h"

namespace audio::testing {

namespace ad = pelora::audio_devices;

ad::test::Endpoint Endpoint(const std::u16string& id, ad::EDataFlow flow,
                            const std::u16string& name);
std::string Utf8(const std::u16string& text);

// The log records written since it was made, without their line numbers:
// "level path function: text".
class LogSince {
 public:
  LogSince();
  std::vector<std::string> Records() const;
  // The text of the records written since, as written.
  std::string Text() const;

 private:
  std::size_t start_;
};

// True once `done` holds, false after a few seconds.
bool WaitFor(const std::function<bool()>& done);

// Lines such as "mic+ m1", "spk- s1", "mic~ m1 disabled", "spk* null".
class RecordingListener final : public velto::AudioServiceListener {
 public:
  void OnDefaultMicrophoneChanged(velto::ref_ptr<velto::Microphone> m) override;
  void OnMicrophoneAdded(velto::ref_ptr<velto::Microphone> m) override;
  void OnMicrophoneRemoved(velto::ref_ptr<velto::Microphone> m) override;
  void OnMicrophoneStateChanged(velto::ref_ptr<velto::Microphone> m, bool disabled) override;
  void OnDefaultSpeakerChanged(velto::ref_ptr<velto::Speaker> s) override;
  void OnSpeakerAdded(velto::ref_ptr<velto::Speaker> s) override;
  void OnSpeakerRemoved(velto::ref_ptr<velto::Speaker> s) override;
  void OnSpeakerStateChanged(velto::ref_ptr<velto::Speaker> s, bool disabled) override;

  std::vector<std::string> calls();
  std::vector<unsigned> threads();

 private:
  void Add(std::string line);
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<unsigned> threads_;
};

// Fresh models, and a run loop that keeps what is posted until drained.
class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Delivers the model's notifications and runs what they posted.
  static void Drain();
};

}  // namespace audio::testing
