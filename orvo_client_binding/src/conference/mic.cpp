// The own microphone: open waits for the sender's answer, close only queues.
#include "orvo_client_binding/src/conference/conference.h"

using namespace orvo_client_binding::conference;
using orvo_client::Conference;

extern "C" {

// Both microphone exports check the callback first (7 when null), then the context and handle in
// start. The lambda only names the engine step, which the spawned task awaits once.
ORVO_SDK_API ErrorCodeRs orvo_sdk_open_my_microphone(
    OrvoConference* conference, const OrvoCallbackDelegate* callback) noexcept {
  return start_operation(conference, callback, OrvoOperation_OpenMic,
                         [](const Conference& c) { return c.open_my_microphone(); });
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_close_my_microphone(
    OrvoConference* conference, const OrvoCallbackDelegate* callback) noexcept {
  return start_operation(conference, callback, OrvoOperation_CloseMic,
                         [](const Conference& c) { return c.close_my_microphone(); });
}

}  // extern "C"
