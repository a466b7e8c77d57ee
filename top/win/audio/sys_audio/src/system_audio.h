// The exported system-audio capture object: request bookkeeping, sink and
// volume, over the runner's capture thread.
#pragma once

#include "audio/system_audio_capture.h"
#include "system_audio_runner.h"

#include <atomic>
#include <mutex>

namespace audio {

// Serves as both the host-facing capture object and the recorder's listener, so the runner's
// capture thread calls OnPacket on it directly.
class SystemAudioRecorder final : public velto::SystemAudioCaptureInterface,
                                  public SystemRecorder::Listener {
 public:
  SystemAudioRecorder() = default;
  ~SystemAudioRecorder() override;

  void SetSink(velto::AudioSourceInterface* sink) override;
  float Volume() override { return volume_.load(); }
  void SetVolume(float volume) override;
  bool IsStarted() override { return runner_.IsStarted(); }
  std::error_code Start() override { return StartRequest(0, false); }
  std::error_code StartIncludeProcess(std::uint32_t process_id) override {
    return StartRequest(process_id, true);
  }
  std::error_code StartExcludeProcess(std::uint32_t process_id) override {
    return StartRequest(process_id, false);
  }
  void Stop() override;

  void OnPacket(const void* data, std::uint32_t sample_rate, std::uint32_t channels,
                std::uint32_t frames, std::uint64_t reserved) override;

 private:
  std::error_code StartRequest(std::uint32_t process_id, bool include);

  std::mutex start_mutex_;
  // The process and mode of the last request that started successfully. They are compared with a
  // new request only while the runner reports a capture running.
  std::uint32_t process_id_ = 0;
  bool include_ = false;
  SystemAudioRunner runner_;
  std::mutex sink_mutex_;
  velto::AudioSourceInterface* sink_ = nullptr;
  // Starts at 3. SetVolume keeps the value within 0 to 20 and ignores NaN.
  std::atomic<float> volume_{3.0f};
};

}  // namespace audio
