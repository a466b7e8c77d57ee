// The capture test's recorder: a shared-mode, event-driven capture stream on
// one endpoint, and the 10 ms blocks it hands to a CaptureSink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_worker.h"
#include "platform/audio_devices/audio_client.h"
#include "platform/audio_devices/endpoint_volume.h"
#include "top/win/audio/audio_service/src/audio_device.h"

namespace audio {

// Receives the recorder's blocks; keeps only the last one's description.
struct CaptureSink {
  const std::uint8_t* block = nullptr;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t frames = 0;
  std::uint64_t value = 0;

  int SetSampleRate(int rate) {
    sample_rate = static_cast<std::uint32_t>(rate);
    return 0;
  }
  int SetChannels(int count) {
    channels = static_cast<std::uint32_t>(count);
    return 0;
  }
  int SetBlock(const std::uint8_t* data, std::uint32_t frame_count, std::uint64_t extra) {
    block = data;
    frames = frame_count;
    value = extra;
    return 0;
  }
  int Deliver() { return 0; }
};

class MicRecorder final : public AudioWorkerInterface {
 public:
  // An empty id selects the default communications capture endpoint.
  MicRecorder(std::u16string endpoint_id, CaptureSink* sink);
  ~MicRecorder() override;

  std::error_code Init() override;
  void Run(ad::HANDLE stop_event, const std::atomic<bool>* stop_requested) override;

 private:
  std::error_code InitFormat();
  std::error_code ForwardPacket();

  std::shared_ptr<AudioDeviceEnum> enumerator_;
  AudioDevice endpoint_;
  ad::ComPtr<ad::IAudioClient> audio_client_;
  ad::ComPtr<ad::IAudioCaptureClient> capture_client_;
  ad::ComPtr<ad::IAudioEndpointVolume> volume_;
  ad::HANDLE capture_event_ = 0;
  ad::WAVEFORMATEXTENSIBLE format_;
  std::vector<std::uint8_t> packet_buffer_;
  std::uint32_t frames_held_ = 0;
  std::u16string endpoint_id_;
  CaptureSink* sink_;
  std::uint32_t frame_size_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint32_t frames_per_10ms_ = 0;
  std::uint32_t channels_ = 0;
};

}  // namespace audio
