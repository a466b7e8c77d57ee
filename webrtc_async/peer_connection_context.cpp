/*
 * Creates the library context, moves it onto its own runner thread, and exposes context operations
 * as awaitables that run there. create_peer_connection builds a connection on the context's
 * thread, then starts a second runner for it with the same ThreadStarter and returns a
 * PeerConnection around it. The other operations are generated by a macro that captures the
 * arguments and calls the RtcContext method of the same name.
 */
#include "webrtc_async/peer_connection_context.h"

#include "webrtc_async/flatten.h"

namespace webrtc_async {

using webrtc::RtcContext;

AsyncResult<PeerConnectionContext> PeerConnectionContext::create(uint8_t first_flag,
                                                                 uint8_t second_value,
                                                                 std::string_view text,
                                                                 ThreadStarter starter) {
  auto context = RtcContext::create(first_flag, second_value, text);
  // A binding error is wrapped as a WebrtcAsyncError; a runner start failure below is already one.
  if (!context) return pelora::unexpected(WebrtcAsyncError(context.error()));
  // From here on the context is reached only through the runner.
  auto runner = Runner<RtcContext>::start(std::move(*context), starter);
  if (!runner) return pelora::unexpected(runner.error());
  // The starter is kept so that each new connection's runner can be started the same way.
  return PeerConnectionContext(std::move(*runner), std::move(starter));
}

// Works the same way as PeerConnection::call: self and op are coroutine parameters, so they live
// in the frame.
template <class Op>
auto PeerConnectionContext::call(Op op) const {
  using R = std::invoke_result_t<Op&, RtcContext&>;
  return [](const PeerConnectionContext* self,
            Op op) -> asio::awaitable<AsyncResult<typename R::value_type>> {
    co_return detail::flatten(co_await self->runner_.run(std::move(op)));
  }(this, std::move(op));
}

asio::awaitable<AsyncResult<PeerConnection>> PeerConnectionContext::create_peer_connection(
    std::unique_ptr<webrtc::PeerConnectionListener> listener, uint8_t kind_flag,
    uint32_t kind_code, uint8_t session_flag, uint8_t screen_flag, std::string first_text,
    std::string second_text) const {
  // A named operation: g++ 12 destroys lambda temporaries of a co_await twice.
  auto op = [listener = std::move(listener), kind_flag, kind_code, session_flag, screen_flag,
             first = std::move(first_text), second = std::move(second_text)](RtcContext& ctx) mutable {
    return ctx.create_peer_connection(std::move(listener), kind_flag, kind_code, session_flag,
                                      screen_flag, first, second);
  };
  // flatten merges a runner failure and a library failure into one error.
  auto created = detail::flatten(co_await runner_.run(std::move(op)));
  if (!created) co_return pelora::unexpected(created.error());
  // The id is read first because *created is moved into the runner on the next line.
  const uint64_t pc_id = created->pc_id();
  auto runner = Runner<webrtc::RtcPeerConnection>::start(std::move(*created), starter_);
  if (!runner) co_return pelora::unexpected(runner.error());
  co_return PeerConnection(std::move(*runner), pc_id);
}

// params is the parenthesized parameter list, args the call's argument list, and captures the
// lambda capture list; NONE leaves the capture list empty for methods with no arguments.
#define PELORA_CONTEXT_CALL(result, method, params, args, captures)                     \
  asio::awaitable<AsyncResult<result>> PeerConnectionContext::method params const {     \
    return call([captures](RtcContext& ctx) { return ctx.method args; });               \
  }
#define NONE

// String arguments are moved into the capture; scalars are copied.
PELORA_CONTEXT_CALL(void, set_audio_dump_dir, (std::string dir), (dir), dir = std::move(dir))
PELORA_CONTEXT_CALL(void, start_audio_dump, (), (), NONE)
PELORA_CONTEXT_CALL(void, pause_audio_dump, (), (), NONE)
PELORA_CONTEXT_CALL(void, resume_audio_dump, (), (), NONE)
PELORA_CONTEXT_CALL(void, stop_audio_dump, (), (), NONE)
PELORA_CONTEXT_CALL(float, speaker_volume_percent, (), (), NONE)
PELORA_CONTEXT_CALL(void, set_speaker_volume_percent, (float percent), (percent), percent)
PELORA_CONTEXT_CALL(uint32_t, speaker_volume, (), (), NONE)
PELORA_CONTEXT_CALL(uint32_t, speaker_min_volume, (), (), NONE)
PELORA_CONTEXT_CALL(uint32_t, speaker_max_volume, (), (), NONE)
PELORA_CONTEXT_CALL(void, set_speaker_volume, (uint32_t volume), (volume), volume)
PELORA_CONTEXT_CALL(void, select_default_communication_speaker, (), (), NONE)
PELORA_CONTEXT_CALL(void, select_default_speaker, (), (), NONE)
PELORA_CONTEXT_CALL(void, select_speaker, (std::string device_id), (device_id),
                    device_id = std::move(device_id))
PELORA_CONTEXT_CALL(bool, speaker_is_enabled, (), (), NONE)
PELORA_CONTEXT_CALL(void, enable_speaker, (bool enable), (enable), enable)
PELORA_CONTEXT_CALL(float, microphone_volume_percent, (), (), NONE)
PELORA_CONTEXT_CALL(void, set_microphone_volume_percent, (float percent), (percent), percent)
PELORA_CONTEXT_CALL(uint32_t, microphone_volume, (), (), NONE)
PELORA_CONTEXT_CALL(uint32_t, microphone_min_volume, (), (), NONE)
PELORA_CONTEXT_CALL(uint32_t, microphone_max_volume, (), (), NONE)
PELORA_CONTEXT_CALL(void, set_microphone_volume, (uint32_t volume), (volume), volume)
PELORA_CONTEXT_CALL(void, select_default_microphone, (), (), NONE)
PELORA_CONTEXT_CALL(void, select_default_communication_microphone, (), (), NONE)
PELORA_CONTEXT_CALL(void, select_microphone, (std::string device_id), (device_id),
                    device_id = std::move(device_id))

asio::awaitable<AsyncResult<void>> PeerConnectionContext::select_microphone_file(std::string path,
                                                                                bool flag) const {
  // The path is moved into the op and the flag is copied, so both stay valid on the runner thread.
  return call([path = std::move(path), flag](RtcContext& ctx) {
    return ctx.select_microphone_file(path, flag);
  });
}

#undef NONE
#undef PELORA_CONTEXT_CALL

}  // namespace webrtc_async
