/*
 * Implements the exported capture object. Make hands out a SystemAudioRecorder, and every start
 * request goes through start_mutex_ to the runner. Packets from the capture thread reach the
 * host's sink under sink_mutex_, together with the volume read at that moment. start_mutex_ orders
 * Start, Stop and destruction against each other. sink_mutex_ makes SetSink wait for any delivery
 * in progress, so once SetSink returns the old sink receives no more packets.
 */
#include "system_audio.h"

#include <algorithm>
#include <cmath>

namespace velto {

AudioSourceInterface::AudioSourceInterface() = default;
AudioSourceInterface::~AudioSourceInterface() = default;
AudioCaptureInterface::AudioCaptureInterface() = default;
AudioCaptureInterface::~AudioCaptureInterface() = default;
SystemAudioCaptureInterface::SystemAudioCaptureInterface() = default;
SystemAudioCaptureInterface::~SystemAudioCaptureInterface() = default;

ref_ptr<SystemAudioCaptureInterface> SystemAudioCaptureInterface::Make() {
  return ref_ptr<SystemAudioCaptureInterface>(new audio::SystemAudioRecorder);
}

}  // namespace velto

namespace audio {

// Members are destroyed in reverse order, so volume_, sink_ and sink_mutex_ go before runner_;
// stopping and waiting here ensures no OnPacket call can touch them after that.
SystemAudioRecorder::~SystemAudioRecorder() {
  std::lock_guard lock(start_mutex_);
  runner_.Stop();
}

void SystemAudioRecorder::SetSink(velto::AudioSourceInterface* sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = sink;
}

void SystemAudioRecorder::SetVolume(float volume) {
  if (std::isnan(volume)) return;  // no place in 0 to 20: keep the volume
  volume_.store(std::clamp(volume, 0.0f, 20.0f));
}

void SystemAudioRecorder::Stop() {
  std::lock_guard lock(start_mutex_);
  runner_.Stop();
}

std::error_code SystemAudioRecorder::StartRequest(std::uint32_t process_id, bool include) {
  std::lock_guard lock(start_mutex_);
  // A request equal to the running capture does nothing. Once a capture has ended by itself,
  // IsStarted is false and the same request starts anew. Start passes 0, which the recorder takes
  // as this process, so Start and StartExcludeProcess(0) count as the same request.
  if (process_id_ == process_id && include_ == include && runner_.IsStarted()) return {};
  std::error_code result = runner_.Start(this, include, static_cast<int>(process_id));
  if (!result) {
    process_id_ = process_id;
    include_ = include;
  }
  return result;
}

void SystemAudioRecorder::OnPacket(const void* data, std::uint32_t sample_rate,
                                   std::uint32_t channels, std::uint32_t frames,
                                   std::uint64_t reserved) {
  std::lock_guard lock(sink_mutex_);
  if (sink_ == nullptr) return;
  const velto::AudioPacket packet{data, sample_rate, channels, frames, reserved};
  // The volume is read for each packet, so a SetVolume call takes effect from the next delivered
  // packet.
  sink_->OnAudioData(&packet, volume_.load());
}

}  // namespace audio
