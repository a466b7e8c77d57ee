// The mechanism every device and audio-dump export shares: refuse a runtime
// worker, take the context, check the arguments (in the export), block the
// calling thread on the step, and map a failure to one Error record of its
// text on the family's target plus the conversion's records. The context
// reference goes last, so a call that held the last one runs the teardown on
// its own thread before it returns.
#pragma once

#include <string_view>
#include <type_traits>

#include "mlog/log.h"
#include "orvo_client_binding/src/context/mod.h"
#include "orvo_client_binding/src/error.h"

namespace orvo_client_binding::device {

inline constexpr std::string_view kMicTarget = "orvo_client_binding::context::mic";
inline constexpr std::string_view kSpeakerTarget = "orvo_client_binding::context::speaker";
inline constexpr std::string_view kAudioDumpTarget = "orvo_client_binding::context::audio_dump";

// `body(SdkContext&)` gives the export's code.
template <class Body>
ErrorCodeRs call(std::string_view export_name, Body body) noexcept {
  // A worker cannot block on the context runner (the runtime's tasks would
  // stall behind it), so a call from a callback is refused.
  if (on_runtime_worker()) {
    MLOG_ERROR(kContextTarget, "{} called on a runtime worker thread", export_name);
    return ErrorCodeRs_Unknown;
  }
  auto context = SdkContext::current();
  if (!context) return context.error();
  return body(**context);
}

// Runs `step` to its end from the calling thread. On success a reading call
// writes `*out` (a bool as exactly 0 or 1); on failure `*out` stays.
template <class T, class Out = T>
ErrorCodeRs run(std::string_view target, SdkContext& context,
                asio::awaitable<webrtc_async::AsyncResult<T>> step, Out* out = nullptr) {
  auto result = context.runtime().block_on(std::move(step));
  if (!result) {
    MLOG_ERROR(target, "{}", result.error().display());
    return from_webrtc_async_error(std::move(result.error()));
  }
  if constexpr (!std::is_void_v<T>) *out = static_cast<Out>(*result);
  return ErrorCodeRs_Ok;
}

using Pc = webrtc_async::PeerConnectionContext;

// A reading call: a null `out` gives 7, else the library's value lands there.
template <class T, class Out>
ErrorCodeRs read(std::string_view export_name, std::string_view target, Out* out,
                 asio::awaitable<webrtc_async::AsyncResult<T>> (Pc::*op)() const) noexcept {
  return call(export_name, [&](SdkContext& c) -> ErrorCodeRs {
    if (!out) return ErrorCodeRs_InvalidParameter;
    return run(target, c, (c.pc_context().*op)(), out);
  });
}

// A call without a value; `step(pc)` gives its awaitable.
template <class Step>
ErrorCodeRs act(std::string_view export_name, std::string_view target, Step step) noexcept {
  return call(export_name,
              [&](SdkContext& c) -> ErrorCodeRs { return run(target, c, step(c.pc_context())); });
}

}  // namespace orvo_client_binding::device
