/*
 * Wraps one library connection handle and forwards each operation to the matching library call,
 * converting statuses into Results. Texts that come back are either copied after a UTF-8 check or
 * adopted as RtcString, whose lifetime frees them.
 */
#include "webrtc/rtc_peer_connection.h"

#include <cstring>

#include "platform/mova_rtc/mova_rtc.h"
#include "webrtc/utf8.h"

namespace webrtc {

RtcPeerConnection::Cell::~Cell() { destroy_pc(handle); }

// Defaulted, so members are destroyed in reverse declaration order. cell_ goes first and runs
// destroy_pc if it holds the last reference, then the context reference goes, then the listener.
RtcPeerConnection::~RtcPeerConnection() = default;

Result<void> RtcPeerConnection::restart_ice() const { return from_status(::restart_ice(handle())); }
Result<void> RtcPeerConnection::open_microphone() const {
  return from_status(::open_microphone(handle()));
}
Result<void> RtcPeerConnection::close_microphone() const {
  return from_status(::close_microphone(handle()));
}
Result<void> RtcPeerConnection::remove_video_source() const {
  return from_status(::remove_video_source(handle()));
}
Result<void> RtcPeerConnection::remove_desktop_source() const {
  return from_status(::remove_desktop_source(handle()));
}
Result<void> RtcPeerConnection::remove_audio_source() const {
  return from_status(::remove_audio_source(handle()));
}
Result<void> RtcPeerConnection::add_video_source(const RtcObject& source) const {
  return from_status(::add_video_source(handle(), source.get()));
}
Result<void> RtcPeerConnection::add_desktop_source(const RtcObject& source) const {
  return from_status(::add_desktop_source(handle(), source.get()));
}
Result<void> RtcPeerConnection::add_audio_source(const RtcObject& source) const {
  return from_status(::add_audio_source(handle(), source.get()));
}
Result<void> RtcPeerConnection::add_video_render(const RtcObject& render) const {
  return from_status(::add_video_render(handle(), render.get()));
}
Result<void> RtcPeerConnection::set_local_description(uint8_t sdp_type, const std::string& sdp) const {
  return from_status(::set_local_description(handle(), sdp_type, sdp.c_str()));
}
Result<void> RtcPeerConnection::set_remote_description(uint8_t sdp_type,
                                                       const std::string& sdp) const {
  return from_status(::set_remote_description(handle(), sdp_type, sdp.c_str()));
}
Result<void> RtcPeerConnection::set_volume(float volume) const {
  return from_status(::set_volume(handle(), static_cast<double>(volume)));
}

Result<void> RtcPeerConnection::set_video_codec_layers(std::optional<bool> low,
                                                       std::optional<bool> mid,
                                                       std::optional<bool> high) const {
  // Tri-state encoding: true gives 1, false gives 0, and an empty optional gives -1, so (true,
  // nullopt, false) sends 1, -1, 0.
  auto flag = [](std::optional<bool> f) -> int32_t { return f ? (*f ? 1 : 0) : -1; };
  return from_status(::set_video_codec_layers(handle(), flag(low), flag(mid), flag(high)));
}

Result<int32_t> RtcPeerConnection::video_mindex() const {
  // Read only when the status converts to success; otherwise the status error is returned.
  int32_t out = 0;
  if (auto r = from_status(::VideoMindex(handle(), &out)); !r) return pelora::unexpected(r.error());
  return out;
}

// Library ints are read as booleans, so any nonzero value is true.
bool RtcPeerConnection::is_svc() const { return ::IsSVC(handle()) != 0; }
bool RtcPeerConnection::microphone_is_opened() const {
  return ::microphone_is_opened(handle()) != 0;
}
bool RtcPeerConnection::negotiation_needed(uint32_t event_id) const {
  return ::negotiation_needed(handle(), event_id) != 0;
}

Result<IceConnectionState> RtcPeerConnection::ice_connection_state() const {
  // A value above 6 from the library becomes UnknownWebrtcError.
  auto state = ice_connection_state_from(::ice_connection_state(handle()));
  if (!state) return pelora::unexpected(WebrtcError(WebrtcError::UnknownWebrtcError));
  return *state;
}

Result<std::string> RtcPeerConnection::video_svc_mode() const {
  const char* text = ::VideoSVCMode(handle());  // kept by the library, never freed here
  // A null text is an empty string, not an error.
  if (!text) return std::string();
  std::string_view view(text, std::strlen(text));
  // Invalid UTF-8 gives InvalidString; valid text is copied, so the library's buffer is not kept.
  if (check_utf8(view)) return pelora::unexpected(WebrtcError(WebrtcError::InvalidString));
  return std::string(view);
}

Result<std::vector<RtcStats>> RtcPeerConnection::get_stats() const {
  // An adoption failure is returned before any parse.
  auto report = RtcString::adopt(::get_stats(handle()));
  if (!report) return pelora::unexpected(report.error());
  // The handle is freed when `report` goes, whatever the parse does.
  return RtcStats::parse(report->view());
}

Result<RtcString> RtcPeerConnection::create_offer(bool flag) const {
  // The returned RtcString owns the library's result, and a failed adoption becomes the error.
  return RtcString::adopt(::create_offer(handle(), flag ? 1 : 0));
}

Result<RtcString> RtcPeerConnection::create_answer() const {
  return RtcString::adopt(::create_answer(handle()));
}

}  // namespace webrtc
