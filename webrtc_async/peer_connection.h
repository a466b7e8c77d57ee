// PeerConnection: the asynchronous handle of one peer connection. Every
// operation makes one call of the connection on its runner thread; the
// connection ends when the last copy of the handle goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "webrtc/rtc_object.h"
#include "webrtc/rtc_peer_connection.h"
#include "webrtc_async/runner.h"

namespace webrtc_async {

// The type of a session description as the library takes it.
enum class RtcSdpType : uint8_t { Offer = 0, Answer = 2 };

class PeerConnection {
 public:
  PeerConnection(Runner<webrtc::RtcPeerConnection> runner, uint64_t pc_id)
      : runner_(std::move(runner)), pc_id_(pc_id) {}

  uint64_t pc_id() const { return pc_id_; }

  // The handle must stay alive while an operation is awaited.
  asio::awaitable<AsyncResult<std::string>> create_offer(bool flag) const;
  asio::awaitable<AsyncResult<std::string>> create_answer() const;
  // A zero byte in `sdp` fails with StdIoError (invalid input) before any call.
  asio::awaitable<AsyncResult<void>> set_local_description(RtcSdpType type, std::string sdp) const;
  asio::awaitable<AsyncResult<void>> set_remote_description(RtcSdpType type, std::string sdp) const;
  asio::awaitable<AsyncResult<void>> restart_ice() const;
  asio::awaitable<AsyncResult<bool>> negotiation_needed(uint32_t event_id) const;
  asio::awaitable<AsyncResult<webrtc::IceConnectionState>> ice_connection_state() const;
  asio::awaitable<AsyncResult<bool>> is_svc() const;
  asio::awaitable<AsyncResult<int32_t>> video_mindex() const;
  asio::awaitable<AsyncResult<std::string>> video_svc_mode() const;
  asio::awaitable<AsyncResult<std::vector<webrtc::RtcStats>>> get_stats() const;
  asio::awaitable<AsyncResult<void>> set_volume(float volume) const;
  asio::awaitable<AsyncResult<bool>> microphone_is_opened() const;
  asio::awaitable<AsyncResult<void>> open_microphone() const;
  asio::awaitable<AsyncResult<void>> close_microphone() const;
  // Each media object reference is released on the runner thread right after
  // the call, whatever it returned.
  asio::awaitable<AsyncResult<void>> add_video_source(webrtc::RtcObject source) const;
  asio::awaitable<AsyncResult<void>> remove_video_source() const;
  asio::awaitable<AsyncResult<void>> add_desktop_source(webrtc::RtcObject source) const;
  asio::awaitable<AsyncResult<void>> remove_desktop_source() const;
  asio::awaitable<AsyncResult<void>> add_audio_source(webrtc::RtcObject source) const;
  asio::awaitable<AsyncResult<void>> remove_audio_source() const;
  asio::awaitable<AsyncResult<void>> add_video_render(webrtc::RtcObject render) const;
  asio::awaitable<AsyncResult<void>> set_video_codec_layers(std::optional<bool> low,
                                                            std::optional<bool> mid,
                                                            std::optional<bool> high) const;

 private:
  template <class Op>
  auto call(Op op) const;
  asio::awaitable<AsyncResult<void>> set_description(bool local, RtcSdpType type,
                                                     std::string sdp) const;

  Runner<webrtc::RtcPeerConnection> runner_;
  uint64_t pc_id_;
};

}  // namespace webrtc_async
