// The own screen. The sources are adopted before the context check; a
// failed check gives them back (audio, then video) before the record.
#include "orvo_client_binding/src/conference/conference.h"
#include "webrtc/rtc_object.h"

using namespace orvo_client_binding;
using namespace orvo_client_binding::conference;
using orvo_client::Conference;

extern "C" {

// The checks run in this order: the callback (7 when null), then the video source (7 when null),
// then the context and handle in start. A null video returns before anything is adopted, so in
// that case the audio pointer stays with the caller.
ORVO_SDK_API ErrorCodeRs orvo_sdk_open_my_screen(OrvoConference* conference, void* video_source,
                                                 void* audio_source,
                                                 const OrvoCallbackDelegate* callback) noexcept {
  if (!callback) return ErrorCodeRs_InvalidParameter;
  CallbackCopy copy(callback);
  if (!video_source) return ErrorCodeRs_InvalidParameter;
  auto video = webrtc::RtcObject::adopt(video_source);
  std::optional<webrtc::RtcObject> audio;
  // The audio source is optional: a null pointer leaves audio empty, and the engine then gets
  // std::nullopt.
  if (audio_source) audio.emplace(webrtc::RtcObject::adopt(audio_source));
  return start(conference, [&](Runtime& runtime, Conference handle) {
    runtime.spawn(operation_task(
        OrvoOperation_OpenMyScreen, std::move(handle), std::move(copy),
        [video = std::move(video), audio = std::move(audio)](const Conference& c) mutable {
          return c.open_my_screen(std::move(video), std::move(audio));
        }));
  });
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_close_my_screen(OrvoConference* conference,
                                                  const OrvoCallbackDelegate* callback) noexcept {
  return start_operation(conference, callback, OrvoOperation_CloseMyScreen,
                         [](const Conference& c) { return c.close_my_screen(); });
}

}  // extern "C"
