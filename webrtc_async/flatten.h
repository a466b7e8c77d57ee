// Turns a runner call's result that holds a binding result into one result.
#pragma once

#include "webrtc/webrtc_error.h"
#include "webrtc_async/webrtc_async_error.h"

namespace webrtc_async::detail {

template <class V>
AsyncResult<V> flatten(AsyncResult<webrtc::Result<V>> r) {
  if (!r) return pelora::unexpected(r.error());
  if (!*r) return pelora::unexpected(WebrtcAsyncError(r->error()));
  if constexpr (std::is_void_v<V>) return {};
  else return std::move(**r);
}

}  // namespace webrtc_async::detail
