// PeerConnectionContext: the asynchronous handle of the media library's one
// context. Device, audio-dump and connection-creating calls run on the
// context's runner thread in posting order; copies share that runner.
#pragma once

#include <memory>
#include <string>

#include "webrtc/peer_connection_listener.h"
#include "webrtc/rtc_context.h"
#include "webrtc_async/peer_connection.h"
#include "webrtc_async/runner.h"

namespace webrtc_async {

class PeerConnectionContext {
 public:
  // Creates the library context on the calling thread, then starts its runner.
  static AsyncResult<PeerConnectionContext> create(uint8_t first_flag, uint8_t second_value,
                                                   std::string_view text,
                                                   ThreadStarter starter = start_detached_thread);

  // The handle must stay alive while an operation is awaited.
  asio::awaitable<AsyncResult<PeerConnection>> create_peer_connection(
      std::unique_ptr<webrtc::PeerConnectionListener> listener, uint8_t kind_flag,
      uint32_t kind_code, uint8_t session_flag, uint8_t screen_flag, std::string first_text,
      std::string second_text) const;

  asio::awaitable<AsyncResult<void>> set_audio_dump_dir(std::string dir) const;
  asio::awaitable<AsyncResult<void>> start_audio_dump() const;
  asio::awaitable<AsyncResult<void>> pause_audio_dump() const;
  asio::awaitable<AsyncResult<void>> resume_audio_dump() const;
  asio::awaitable<AsyncResult<void>> stop_audio_dump() const;
  asio::awaitable<AsyncResult<float>> speaker_volume_percent() const;
  asio::awaitable<AsyncResult<void>> set_speaker_volume_percent(float percent) const;
  asio::awaitable<AsyncResult<uint32_t>> speaker_volume() const;
  asio::awaitable<AsyncResult<uint32_t>> speaker_min_volume() const;
  asio::awaitable<AsyncResult<uint32_t>> speaker_max_volume() const;
  asio::awaitable<AsyncResult<void>> set_speaker_volume(uint32_t volume) const;
  asio::awaitable<AsyncResult<void>> select_default_communication_speaker() const;
  asio::awaitable<AsyncResult<void>> select_default_speaker() const;
  // Device ids and the file path: owned NUL-terminated texts, not checked.
  asio::awaitable<AsyncResult<void>> select_speaker(std::string device_id) const;
  asio::awaitable<AsyncResult<bool>> speaker_is_enabled() const;
  asio::awaitable<AsyncResult<void>> enable_speaker(bool enable) const;
  asio::awaitable<AsyncResult<float>> microphone_volume_percent() const;
  asio::awaitable<AsyncResult<void>> set_microphone_volume_percent(float percent) const;
  asio::awaitable<AsyncResult<uint32_t>> microphone_volume() const;
  asio::awaitable<AsyncResult<uint32_t>> microphone_min_volume() const;
  asio::awaitable<AsyncResult<uint32_t>> microphone_max_volume() const;
  asio::awaitable<AsyncResult<void>> set_microphone_volume(uint32_t volume) const;
  asio::awaitable<AsyncResult<void>> select_default_microphone() const;
  asio::awaitable<AsyncResult<void>> select_default_communication_microphone() const;
  asio::awaitable<AsyncResult<void>> select_microphone(std::string device_id) const;
  asio::awaitable<AsyncResult<void>> select_microphone_file(std::string path, bool flag) const;

 private:
  PeerConnectionContext(Runner<webrtc::RtcContext> runner, ThreadStarter starter)
      : runner_(std::move(runner)), starter_(std::move(starter)) {}
  template <class Op>
  auto call(Op op) const;

  Runner<webrtc::RtcContext> runner_;
  ThreadStarter starter_;  // also starts the connections' runners
};

}  // namespace webrtc_async
