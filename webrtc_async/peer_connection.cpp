/*
 * Each PeerConnection operation wraps a lambda over the RtcPeerConnection, has the runner execute
 * it on the runner thread, and uses flatten to merge the runner's result and the binding's result
 * into one AsyncResult. always() wraps plain values, owned() copies library strings, and media
 * object references are released inside the task.
 */
#include "webrtc_async/peer_connection.h"

#include <fmt/format.h>

#include "webrtc_async/flatten.h"

namespace webrtc_async {

using webrtc::RtcObject;
using webrtc::RtcPeerConnection;

// The coroutine lambda takes `self` and `op` as parameters, not as captures, so both live in the
// coroutine frame; captures would belong to the temporary lambda object and die when call()
// returns. Op must return a webrtc::Result, since R::value_type is the result type.
template <class Op>
auto PeerConnection::call(Op op) const {
  using R = std::invoke_result_t<Op&, RtcPeerConnection&>;
  return [](const PeerConnection* self, Op op) -> asio::awaitable<AsyncResult<
                                                   typename R::value_type>> {
    co_return detail::flatten(co_await self->runner_.run(std::move(op)));
  }(this, std::move(op));
}

namespace {
// Offers and answers are copied out on the runner thread, which then frees
// the library's string.
webrtc::Result<std::string> owned(webrtc::Result<webrtc::RtcString> s) {
  // An error passes through unchanged; on success the text is copied into a std::string before the
  // RtcString is destroyed at return.
  if (!s) return pelora::unexpected(s.error());
  return std::string(s->view());
}
// Wraps a binding value that carries no error as a success, so flatten always receives a
// webrtc::Result.
template <class V>
webrtc::Result<V> always(V v) {
  return v;
}
}  // namespace

asio::awaitable<AsyncResult<std::string>> PeerConnection::create_offer(bool flag) const {
  return call([flag](RtcPeerConnection& pc) { return owned(pc.create_offer(flag)); });
}
asio::awaitable<AsyncResult<std::string>> PeerConnection::create_answer() const {
  return call([](RtcPeerConnection& pc) { return owned(pc.create_answer()); });
}

asio::awaitable<AsyncResult<void>> PeerConnection::set_description(bool local, RtcSdpType type,
                                                                    std::string sdp) const {
  // The check runs before anything is sent to the runner; for example, "v=0\0" fails and reports
  // position 3.
  if (auto nul = sdp.find('\0'); nul != std::string::npos) {
    co_return pelora::unexpected(WebrtcAsyncError(IoError{
        IoError::Kind::InvalidInput,
        fmt::format("Failed to convert sdp to CString: nul byte found in provided data at "
                    "position: {}",
                    nul)}));
  }
  // The library takes the type as a byte: Offer is 0 and Answer is 2.
  auto byte = static_cast<uint8_t>(type);
  // The sdp is moved into the op, so the runner thread works on its own copy.
  auto op = [local, byte, sdp = std::move(sdp)](RtcPeerConnection& pc) {
    return local ? pc.set_local_description(byte, sdp) : pc.set_remote_description(byte, sdp);
  };
  // set_description must itself be a coroutine so that the early co_return above and this awaited
  // call share one frame.
  co_return co_await call(std::move(op));
}

asio::awaitable<AsyncResult<void>> PeerConnection::set_local_description(RtcSdpType type,
                                                                         std::string sdp) const {
  // Not a coroutine: returns set_description's awaitable, which holds `sdp` by value.
  return set_description(true, type, std::move(sdp));
}
asio::awaitable<AsyncResult<void>> PeerConnection::set_remote_description(RtcSdpType type,
                                                                          std::string sdp) const {
  return set_description(false, type, std::move(sdp));
}
asio::awaitable<AsyncResult<void>> PeerConnection::restart_ice() const {
  return call([](RtcPeerConnection& pc) { return pc.restart_ice(); });
}
asio::awaitable<AsyncResult<bool>> PeerConnection::negotiation_needed(uint32_t event_id) const {
  // The binding returns a plain bool here, so it is wrapped.
  return call([event_id](RtcPeerConnection& pc) { return always(pc.negotiation_needed(event_id)); });
}
asio::awaitable<AsyncResult<webrtc::IceConnectionState>> PeerConnection::ice_connection_state()
    const {
  return call([](RtcPeerConnection& pc) { return pc.ice_connection_state(); });
}
asio::awaitable<AsyncResult<bool>> PeerConnection::is_svc() const {
  return call([](RtcPeerConnection& pc) { return always(pc.is_svc()); });
}
asio::awaitable<AsyncResult<int32_t>> PeerConnection::video_mindex() const {
  return call([](RtcPeerConnection& pc) { return pc.video_mindex(); });
}
asio::awaitable<AsyncResult<std::string>> PeerConnection::video_svc_mode() const {
  return call([](RtcPeerConnection& pc) { return pc.video_svc_mode(); });
}
asio::awaitable<AsyncResult<std::vector<webrtc::RtcStats>>> PeerConnection::get_stats() const {
  return call([](RtcPeerConnection& pc) { return pc.get_stats(); });
}
asio::awaitable<AsyncResult<void>> PeerConnection::set_volume(float volume) const {
  return call([volume](RtcPeerConnection& pc) { return pc.set_volume(volume); });
}
asio::awaitable<AsyncResult<bool>> PeerConnection::microphone_is_opened() const {
  return call([](RtcPeerConnection& pc) { return always(pc.microphone_is_opened()); });
}
asio::awaitable<AsyncResult<void>> PeerConnection::open_microphone() const {
  return call([](RtcPeerConnection& pc) { return pc.open_microphone(); });
}
asio::awaitable<AsyncResult<void>> PeerConnection::close_microphone() const {
  return call([](RtcPeerConnection& pc) { return pc.close_microphone(); });
}

// The task owns the reference and drops it right after the library call.
#define PELORA_ATTACH(method)                                                            \
  asio::awaitable<AsyncResult<void>> PeerConnection::method(RtcObject object) const {    \
    return call([object = std::optional<RtcObject>(std::move(object))](                  \
                    RtcPeerConnection& pc) mutable {                                     \
      auto result = pc.method(*object);                                                  \
      object.reset();                                                                    \
      return result;                                                                     \
    });                                                                                  \
  }
// The reference sits in an optional so that reset() can release it on the runner thread right
// after the library call, whatever the call returned, rather than when the op object is destroyed;
// `mutable` allows the reset.
PELORA_ATTACH(add_video_source)
PELORA_ATTACH(add_desktop_source)
PELORA_ATTACH(add_audio_source)
PELORA_ATTACH(add_video_render)
#undef PELORA_ATTACH

asio::awaitable<AsyncResult<void>> PeerConnection::remove_video_source() const {
  return call([](RtcPeerConnection& pc) { return pc.remove_video_source(); });
}
asio::awaitable<AsyncResult<void>> PeerConnection::remove_desktop_source() const {
  return call([](RtcPeerConnection& pc) { return pc.remove_desktop_source(); });
}
asio::awaitable<AsyncResult<void>> PeerConnection::remove_audio_source() const {
  return call([](RtcPeerConnection& pc) { return pc.remove_audio_source(); });
}
asio::awaitable<AsyncResult<void>> PeerConnection::set_video_codec_layers(
    std::optional<bool> low, std::optional<bool> mid, std::optional<bool> high) const {
  // The three layer flags are copied into the op and passed through as they are, nullopt included.
  return call([=](RtcPeerConnection& pc) { return pc.set_video_codec_layers(low, mid, high); });
}

}  // namespace webrtc_async
