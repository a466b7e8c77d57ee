/*
 * Wraps the media library's context handle in a shared cell, so every RtcContext copy and every
 * connection made from it share one handle, destroyed when the last reference goes. Each device,
 * volume and audio-dump method forwards to a library call on that handle and converts its status
 * or bool into a Result. Value getters go through read_out. create_peer_connection registers a
 * listener first, then creates the connection with the listener's handle and id, and hands the new
 * connection a copy of this context.
 */
#include "webrtc/rtc_context.h"

#include "platform/mova_rtc/mova_rtc.h"
#include "webrtc/rtc_peer_connection.h"

namespace webrtc {
namespace {

// Calls the library getter with an out pointer that starts zeroed. A false return gives
// InvalidInternalState; otherwise the written value comes back, so a getter that writes 70 and
// returns true yields 70.
template <class T, class Import>
Result<T> read_out(Import import, void* ctx) {
  T out{};
  if (!import(ctx, &out)) return pelora::unexpected(WebrtcError(WebrtcError::InvalidInternalState));
  return out;
}

}  // namespace

// Runs once, when the last shared reference to the cell goes.
RtcContext::Cell::~Cell() { destroy_context(handle); }

Result<RtcContext> RtcContext::create(uint8_t first_flag, uint8_t second_value,
                                      std::string_view text) {
  // The text is passed as a pointer and a length, so it need not be NUL-terminated.
  void* handle = new_pc_context(first_flag, second_value, text.data(),
                                static_cast<uint32_t>(text.size()), nullptr, 0);
  if (!handle) return pelora::unexpected(WebrtcError(WebrtcError::UnknownWebrtcError));
  return RtcContext(std::shared_ptr<Cell>(new Cell{handle}));
}

Result<RtcPeerConnection> RtcContext::create_peer_connection(
    std::unique_ptr<PeerConnectionListener> handler, uint8_t kind_flag, uint32_t kind_code,
    uint8_t session_flag, uint8_t screen_flag, std::string_view first_text,
    std::string_view second_text) const {
  auto listener = RtcListener::create(std::move(handler));
  // A refused registration returns before the library sees any connection.
  if (!listener) return pelora::unexpected(WebrtcError(WebrtcError::UnknownWebrtcError));
  void* pc = ::create_peer_connection(
      handle(), listener->handle(), kind_flag, kind_code, session_flag, screen_flag,
      first_text.data(), static_cast<uint32_t>(first_text.size()), second_text.data(),
      static_cast<uint32_t>(second_text.size()), static_cast<uint32_t>(listener->pc_id()));
  // On failure, `listener` goes out of scope here and releases its handle reference.
  if (!pc) return pelora::unexpected(WebrtcError(WebrtcError::CreatePcFailed));
  // The connection keeps a copy of this context, which raises the shared count so the context
  // outlives the connection.
  return RtcPeerConnection(std::shared_ptr<RtcPeerConnection::Cell>(new RtcPeerConnection::Cell{pc}),
                           *this, std::move(*listener));
}

Result<void> RtcContext::set_audio_dump_dir(std::string_view dir) const {
  // Length-bounded like create, unlike select_speaker, which relies on c_str.
  return from_status(::set_audio_dump_dir(handle(), dir.data(), static_cast<uint32_t>(dir.size())));
}
Result<void> RtcContext::start_audio_dump() const { return from_status(::start_audio_dump(handle())); }
Result<void> RtcContext::pause_audio_dump() const { return from_status(::pause_audio_dump(handle())); }
Result<void> RtcContext::resume_audio_dump() const {
  return from_status(::resume_audio_dump(handle()));
}
Result<void> RtcContext::stop_audio_dump() const { return from_status(::stop_audio_dump(handle())); }

Result<float> RtcContext::speaker_volume_percent() const {
  return read_out<float>(::speaker_volume_percent, handle());
}
Result<float> RtcContext::microphone_volume_percent() const {
  return read_out<float>(::microphone_volume_percent, handle());
}
Result<void> RtcContext::set_speaker_volume_percent(float percent) const {
  return from_bool(::set_speaker_volume_percent(handle(), percent));
}
Result<void> RtcContext::set_microphone_volume_percent(float percent) const {
  return from_bool(::set_microphone_volume_percent(handle(), percent));
}
Result<uint32_t> RtcContext::speaker_volume() const {
  return read_out<uint32_t>(::speaker_volume, handle());
}
Result<uint32_t> RtcContext::speaker_min_volume() const {
  return read_out<uint32_t>(::speaker_min_volume, handle());
}
Result<uint32_t> RtcContext::speaker_max_volume() const {
  return read_out<uint32_t>(::speaker_max_volume, handle());
}
Result<uint32_t> RtcContext::microphone_volume() const {
  return read_out<uint32_t>(::microphone_volume, handle());
}
Result<uint32_t> RtcContext::microphone_min_volume() const {
  return read_out<uint32_t>(::microphone_min_volume, handle());
}
Result<uint32_t> RtcContext::microphone_max_volume() const {
  return read_out<uint32_t>(::microphone_max_volume, handle());
}
Result<void> RtcContext::set_speaker_volume(uint32_t volume) const {
  return from_bool(::set_speaker_volume(handle(), volume));
}
Result<void> RtcContext::set_microphone_volume(uint32_t volume) const {
  return from_bool(::set_microphone_volume(handle(), volume));
}
Result<void> RtcContext::select_default_speaker() const {
  return from_bool(::select_default_speaker(handle()));
}
Result<void> RtcContext::select_default_communication_speaker() const {
  return from_bool(::select_default_communication_speaker(handle()));
}
Result<void> RtcContext::select_default_microphone() const {
  return from_bool(::select_default_microphone(handle()));
}
Result<void> RtcContext::select_default_communication_microphone() const {
  return from_bool(::select_default_communication_microphone(handle()));
}
Result<void> RtcContext::select_speaker(const std::string& device_id) const {
  return from_bool(::select_speaker(handle(), device_id.c_str()));
}
Result<void> RtcContext::select_microphone(const std::string& device_id) const {
  return from_bool(::select_microphone(handle(), device_id.c_str()));
}
Result<bool> RtcContext::speaker_is_enabled() const {
  // The library reports enablement as an int, and any nonzero value, such as 2, counts as enabled.
  auto v = read_out<int32_t>(::speaker_is_enabled, handle());
  if (!v) return pelora::unexpected(v.error());
  return *v != 0;
}
Result<void> RtcContext::enable_speaker(bool enable) const {
  // Booleans cross the boundary as 1 or 0.
  return from_bool(::enable_speaker(handle(), enable ? 1 : 0));
}
Result<void> RtcContext::select_microphone_file(const std::string& path, bool flag) const {
  return from_bool(::select_microphone_file(handle(), path.c_str(), flag ? 1 : 0));
}

}  // namespace webrtc
