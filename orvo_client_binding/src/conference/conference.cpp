// orvo_sdk_join, orvo_sdk_quit and orvo_sdk_release.
#include "orvo_client_binding/src/conference/conference.h"

#include <array>
#include <memory>
#include <string>

#include "mlog/log.h"
#include "orvo_client_binding/src/listener.h"
#include "webrtc/qlog.h"
#include "webrtc/utf8.h"

namespace orvo_client_binding::conference {

pelora::expected<std::string, ErrorCodeRs> utf8_text(const char* text) {
  if (!text) return pelora::unexpected(ErrorCodeRs{ErrorCodeRs_StringIsNull});
  std::string copy(text);
  if (webrtc::check_utf8(copy)) return pelora::unexpected(ErrorCodeRs{ErrorCodeRs_InvalidUTF8Str});
  return copy;
}

namespace {

// The context's environment 0, 1, 2 as the alpha, stage and production
// presets; nothing else names an endpoint.
std::optional<orvo::SignalEnv> signal_env(std::uint32_t environment) {
  static constexpr std::array<std::uint8_t, 3> kPresets = {0, 2, 5};
  if (environment >= kPresets.size()) return std::nullopt;
  return orvo::SignalEnv::preset(kPresets[environment]);
}

// The four texts in record order; the first failing field decides and the
// ones after it are not read.
pelora::expected<orvo_client::JoinParams, ErrorCodeRs> join_params(const OrvoSdkJoinParam& c) {
  orvo_client::JoinParams params;
  for (auto [field, text] :
       {std::pair{c.display_name, &params.name}, std::pair{c.client_id, &params.client_id},
        std::pair{c.user_token, &params.user_token}, std::pair{c.room_token, &params.room_token}}) {
    auto copy = utf8_text(field);
    if (!copy) return pelora::unexpected(copy.error());
    *text = std::move(*copy);
  }
  return params;
}

asio::awaitable<void> join_task(webrtc_async::PeerConnectionContext pc_context,
                                orvo_client::JoinParams params, orvo::SignalEnv env,
                                ListenerCopy listener, CallbackCopy callback) {
  if (auto set = mlog::qlog_set_user_id(params.client_id); !set)
    MLOG_ERROR(kConferenceTarget, "qlog_set_user_id(&join_param.client_id) failed({})",
               set.error().display());
  // From here the one add_ref of the record covers every engine holder; the
  // release comes with the last of them.
  std::shared_ptr<orvo_client::ConferenceListener> delegate =
      std::make_shared<ListenerDelegate>(std::move(listener));
  auto joined = co_await orvo_client::Conference::join(pc_context, std::move(params), env,
                                                       std::move(delegate));
  if (!joined) {
    const ErrorCodeRs code = from_client_error(std::move(joined.error()));
    callback.notify_join_failed(code);
  } else {
    joined->talking.clear();
    auto* handle = new OrvoConference{std::move(joined->conference)};
    callback.notify_joined(handle, joined->users);
    joined->users.clear();
  }
  { auto gone = std::move(pc_context); }
  callback.drop();
}

}  // namespace
}  // namespace orvo_client_binding::conference

using namespace orvo_client_binding;
using namespace orvo_client_binding::conference;

extern "C" {

ORVO_SDK_API ErrorCodeRs orvo_sdk_join(const OrvoSdkJoinParam* param,
                                       const OrvoListenerDelegate* listener,
                                       const OrvoCallbackDelegate* callback) noexcept {
  // No record to take or give back: refused without a call.
  if (!param || !listener || !callback) return ErrorCodeRs_InvalidParameter;
  // Declared in this order so that a failure gives the callback back first.
  ListenerCopy listener_copy(listener);
  CallbackCopy callback_copy(callback);
  auto context = SdkContext::current();
  if (!context) return context.error();
  auto env = signal_env((*context)->environment());
  if (!env) return ErrorCodeRs_InvalidParameter;
  auto pc_context = (*context)->pc_context();
  auto params = join_params(*param);
  if (!params) return params.error();
  (*context)->runtime().spawn(join_task(std::move(pc_context), std::move(*params), std::move(*env),
                                        std::move(listener_copy), std::move(callback_copy)));
  return ErrorCodeRs_Ok;
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_quit(OrvoConference* conference,
                                       const OrvoCallbackDelegate* callback) noexcept {
  // The leave never fails for the caller: gone or dropped, it reports Ok.
  return start_operation(conference, callback, OrvoOperation_Leave,
                         [](const orvo_client::Conference& c) { return c.leave(); });
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_release(OrvoConference* conference) noexcept {
  auto context = SdkContext::current();
  if (!context) return context.error();
  // Dropping the four references only closes what they alone kept open; it
  // neither waits nor sends, so it runs inline, on a worker as elsewhere.
  delete conference;
  return ErrorCodeRs_Ok;
}

}  // extern "C"
