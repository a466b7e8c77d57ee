/*
 * Starts and stops the SDK. Startup silences the capture library's logging, starts the core, and
 * attaches the host's event sink to the run loop. Shutdown destroys queued tasks before the core
 * is cleaned up.
 */
#include "orvo_client_binding.h"
#include "orvo_sdk/orvo_sdk.h"
#include "platform/desktop_capture/logging.h"
#include "top/orvo_sdk/src/error_codes.h"
#include "top/orvo_sdk/src/run_loop.h"

namespace velto {

OrvoSDKErrorCode OrvoSDKInitialize(OrvoSDKEnvironment env, OrvoSDKLogLevel level,
                                   BaseSDKEvent* event, bool flag) {
  // A null sink is refused before any logging or core setup is done.
  if (!event) return OrvoSDKErrorCode::InvalidArgument;
  // The capture kit logs nothing; only its first configuration counts.
  webrtc::LogSettings quiet;
  quiet.min_severity = webrtc::LS_NONE;
  quiet.debug_output_severity = webrtc::LS_NONE;
  quiet.timestamps = false;
  quiet.thread_ids = false;
  quiet.thread_context_tags = false;
  quiet.log_to_stderr = true;
  webrtc::ConfigureLogging(quiet);

  const ErrorCodeRs result = orvo_sdk_init(static_cast<std::uint32_t>(env),
                                           static_cast<std::uint32_t>(level), flag, 0, "");
  // A core that is already started still counts as success, and the sink is attached again, so a
  // second call replaces the sink the run loop holds.
  if (result == ErrorCodeRs_Ok || result == ErrorCodeRs_AlreadyInitialized) {
    orvo_sdk::RunLoop::Instance().SetEvent(event);
    return OrvoSDKErrorCode::Success;
  }
  return orvo_sdk::FromErrorCodeRs(result);
}

OrvoSDKErrorCode OrvoSDKInitialize(OrvoSDKEnvironment env, OrvoSDKLogLevel level,
                                   BaseSDKEvent* event) {
  // The short form passes true for flag.
  return OrvoSDKInitialize(env, level, event, true);
}

void OrvoSDKUninitialize() {
  // The sink stays attached; only the queued tasks are destroyed unrun.
  orvo_sdk::RunLoop::Instance().Clear();
  orvo_sdk_cleanup();
}

}  // namespace velto
