// RtcPeerConnection: one connection of the media library, used only on its
// runner thread. Dropping it destroys the connection, then drops its context
// reference, then releases its listener, in that order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webrtc/peer_connection_listener.h"
#include "webrtc/rtc_context.h"
#include "webrtc/rtc_object.h"
#include "webrtc/rtc_stats/rtc_stats.h"
#include "webrtc/rtc_string.h"
#include "webrtc/webrtc_error.h"

namespace webrtc {

class RtcPeerConnection {
 public:
  RtcPeerConnection(RtcPeerConnection&&) noexcept = default;
  RtcPeerConnection& operator=(RtcPeerConnection&&) = delete;
  ~RtcPeerConnection();

  uint64_t pc_id() const { return listener_.pc_id(); }

  Result<void> restart_ice() const;
  Result<void> open_microphone() const;
  Result<void> close_microphone() const;
  Result<void> remove_video_source() const;
  Result<void> remove_desktop_source() const;
  Result<void> remove_audio_source() const;
  Result<void> add_video_source(const RtcObject& source) const;
  Result<void> add_desktop_source(const RtcObject& source) const;
  Result<void> add_audio_source(const RtcObject& source) const;
  Result<void> add_video_render(const RtcObject& render) const;
  // `sdp` is NUL-terminated (prepared by the caller).
  Result<void> set_local_description(uint8_t sdp_type, const std::string& sdp) const;
  Result<void> set_remote_description(uint8_t sdp_type, const std::string& sdp) const;
  Result<void> set_volume(float volume) const;
  Result<void> set_video_codec_layers(std::optional<bool> low, std::optional<bool> mid,
                                      std::optional<bool> high) const;
  Result<int32_t> video_mindex() const;
  bool is_svc() const;
  bool microphone_is_opened() const;
  bool negotiation_needed(uint32_t event_id) const;
  Result<IceConnectionState> ice_connection_state() const;
  Result<std::string> video_svc_mode() const;
  Result<std::vector<RtcStats>> get_stats() const;
  Result<RtcString> create_offer(bool flag) const;
  Result<RtcString> create_answer() const;

 private:
  friend class RtcContext;
  struct Cell {
    void* handle;
    ~Cell();
  };
  RtcPeerConnection(std::shared_ptr<Cell> cell, RtcContext context, RtcListener listener)
      : listener_(std::move(listener)), context_(std::move(context)), cell_(std::move(cell)) {}

  void* handle() const { return cell_->handle; }

  // Declared in reverse release order; the destructor releases them in order.
  RtcListener listener_;
  RtcContext context_;
  std::shared_ptr<Cell> cell_;
};

}  // namespace webrtc
