// The one shown participant screen: show, hide, pause and resume.
#include "orvo_client_binding/src/conference/conference.h"
#include "webrtc/rtc_object.h"

using namespace orvo_client_binding;
using namespace orvo_client_binding::conference;
using orvo_client::Conference;

extern "C" {

ORVO_SDK_API ErrorCodeRs orvo_sdk_show_screen(OrvoConference* conference, const char* user_id,
                                              void* renderer,
                                              const OrvoCallbackDelegate* callback) noexcept {
  if (!callback) return ErrorCodeRs_InvalidParameter;
  CallbackCopy copy(callback);
  // A failed check gives back the renderer, then the id, then the record.
  auto id = utf8_text(user_id);
  if (!id) return id.error();
  if (!renderer) return ErrorCodeRs_InvalidParameter;
  auto adopted = webrtc::RtcObject::adopt(renderer);
  return start(conference, [&](Runtime& runtime, Conference handle) {
    runtime.spawn(operation_task(
        OrvoOperation_ShowScreen, std::move(handle), std::move(copy),
        [id = std::move(*id), adopted = std::move(adopted)](const Conference& c) mutable {
          return c.open_peer_screen(std::move(id), std::move(adopted));
        }));
  });
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_hide_screen(OrvoConference* conference,
                                              const OrvoCallbackDelegate* callback) noexcept {
  return start_operation(conference, callback, OrvoOperation_HideScreen,
                         [](const Conference& c) { return c.close_peer_screen(std::nullopt); });
}

// The engine waits for the receiver's own answer too; one that never comes
// reaches us as the cancelled request, wrapped.
ORVO_SDK_API ErrorCodeRs orvo_sdk_control_screen(OrvoConference* conference, bool resume,
                                                 const OrvoCallbackDelegate* callback) noexcept {
  const auto action = resume ? orvo_client::PauseAction::Resume : orvo_client::PauseAction::Pause;
  return start_operation(conference, callback,
                         resume ? OrvoOperation_ResumeScreen : OrvoOperation_PauseScreen,
                         [action](const Conference& c) { return c.control_peer_screen(action); });
}

}  // extern "C"
