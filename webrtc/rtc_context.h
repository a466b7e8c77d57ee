// RtcContext: the media library's connection context, shared by the context
// runner and every connection made from it; destroyed with its last reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "webrtc/peer_connection_listener.h"
#include "webrtc/webrtc_error.h"

namespace webrtc {

class RtcPeerConnection;

class RtcContext {
 public:
  // Null from the library gives UnknownWebrtcError.
  static Result<RtcContext> create(uint8_t first_flag, uint8_t second_value, std::string_view text);

  // Registers the handler (taking the next pc_id), then creates the connection.
  // A refused registration gives UnknownWebrtcError; no connection gives
  // CreatePcFailed after the listener handle is released.
  Result<RtcPeerConnection> create_peer_connection(std::unique_ptr<PeerConnectionListener> handler,
                                                   uint8_t kind_flag, uint32_t kind_code,
                                                   uint8_t session_flag, uint8_t screen_flag,
                                                   std::string_view first_text,
                                                   std::string_view second_text) const;

  Result<void> set_audio_dump_dir(std::string_view dir) const;
  Result<void> start_audio_dump() const;
  Result<void> pause_audio_dump() const;
  Result<void> resume_audio_dump() const;
  Result<void> stop_audio_dump() const;

  Result<float> speaker_volume_percent() const;
  Result<float> microphone_volume_percent() const;
  Result<void> set_speaker_volume_percent(float percent) const;
  Result<void> set_microphone_volume_percent(float percent) const;
  Result<uint32_t> speaker_volume() const;
  Result<uint32_t> speaker_min_volume() const;
  Result<uint32_t> speaker_max_volume() const;
  Result<uint32_t> microphone_volume() const;
  Result<uint32_t> microphone_min_volume() const;
  Result<uint32_t> microphone_max_volume() const;
  Result<void> set_speaker_volume(uint32_t volume) const;
  Result<void> set_microphone_volume(uint32_t volume) const;
  Result<void> select_default_speaker() const;
  Result<void> select_default_communication_speaker() const;
  Result<void> select_default_microphone() const;
  Result<void> select_default_communication_microphone() const;
  // NUL-terminated texts prepared by the caller.
  Result<void> select_speaker(const std::string& device_id) const;
  Result<void> select_microphone(const std::string& device_id) const;
  Result<bool> speaker_is_enabled() const;
  Result<void> enable_speaker(bool enable) const;
  Result<void> select_microphone_file(const std::string& path, bool flag) const;

  void* handle() const { return cell_->handle; }

 private:
  struct Cell {
    void* handle;
    ~Cell();
  };
  explicit RtcContext(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}

  std::shared_ptr<Cell> cell_;  // the count is atomic: connections live on other threads
};

}  // namespace webrtc
