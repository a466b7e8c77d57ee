// The result codes of the flat interface: their log names, and the
// conversions of the internal errors into them. Each conversion writes an
// Info record under orvo_client_binding::error first.
#pragma once

#include <string_view>

#include "orvo/data/server_error.h"
#include "orvo/session/error.h"
#include "orvo_client/client_error.h"
#include "orvo_client_binding/include/orvo_client_binding.h"
#include "webrtc/webrtc_error.h"
#include "webrtc_async/webrtc_async_error.h"

namespace orvo_client_binding {

inline constexpr std::string_view kErrorTarget = "orvo_client_binding::error";

// "Ok", "AlreadyInitialized", ...; "Unknown" beyond 40.
std::string_view code_name(ErrorCodeRs code);
// "OpenMic", ... "Leave".
std::string_view operation_name(OrvoOperation operation);
std::string_view remote_state_name(OrvoSdkRemoteDeviceState state);
std::string_view connect_state_name(OrvoSdkMediaConnectState state);

ErrorCodeRs from_client_error(orvo_client::OrvoClientError e);
ErrorCodeRs from_orvo_error(orvo::OrvoError e);
ErrorCodeRs from_webrtc_error(webrtc::WebrtcError e);
ErrorCodeRs from_webrtc_async_error(webrtc_async::WebrtcAsyncError e);
ErrorCodeRs from_server_error(orvo::data::OrvoServerError e);

}  // namespace orvo_client_binding
