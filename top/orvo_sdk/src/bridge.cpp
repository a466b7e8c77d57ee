/*
 * Carries the conferencing core's C callbacks onto the SDK's run loop. Each delegate fills a C
 * record of function pointers, starting from the core's defaults. Its user_data points back at the
 * delegate, and its add_ref and release count the delegate's own lifetime. Each record function
 * turns C arguments into string views and calls a proxy. The proxy copies every string, user list
 * and rectangle into a task posted on RunLoop, because the C arguments are lent only for the call.
 * On the run loop's thread the task holds the proxy weakly and calls the inner callback or
 * listener only if both still exist.
 */
#include "top/orvo_sdk/src/bridge.h"

#include <utility>

#include "top/orvo_sdk/src/error_codes.h"
#include "top/orvo_sdk/src/run_loop.h"

namespace orvo_sdk {

// Deep-copies each C summary into a shared UserSummarizer whose strings own their bytes, so the
// list outlives the lent C array. A null array gives an empty list whatever count says, and rect
// is set only when has_rect is.
UserList CopyUsers(const OrvoUserSummarizer* users, std::uint32_t count) {
  UserList out;
  if (!users) return out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const OrvoUserSummarizer& u = users[i];
    auto copy = std::make_shared<UserSummarizer>();
    copy->id = std::string(View(u.id));
    copy->name = std::string(View(u.name));
    copy->normal_layers = u.normal_layers;
    copy->screen_layers = u.screen_layers;
    copy->video_state = u.video_state;
    copy->has_audio = u.has_audio;
    copy->screen_state = u.screen_state;
    copy->screen_has_audio = u.screen_has_audio;
    if (u.has_rect) copy->rect = u.rect;
    out.push_back(std::move(copy));
  }
  return out;
}

namespace {

// The returned pointer owns one reference. The last copy to go gives it back through
// orvo_sdk_release, including a copy held by a task that finds its proxy gone.
std::shared_ptr<OrvoConference> OwnHandle(OrvoConference* handle) {
  // Made for a null handle too; whoever lets go last gives a real one back.
  return std::shared_ptr<OrvoConference>(handle, [](OrvoConference* h) {
    if (h) orvo_sdk_release(h);
  });
}

}  // namespace

// ---- callback proxy ----

void OrvoCallbackInnerProxy::OnJoined(OrvoConference* conference, const OrvoUserSummarizer* users,
                                      unsigned count, velto::OrvoSDKErrorCode code) {
  // The handle and a copy of the users are taken now, on the core's thread, because the C array is
  // lent only for this call. The proxy is held weakly so a pending task does not keep it alive.
  RunLoop::Instance().Post([weak = weak_from_this(), handle = OwnHandle(conference),
                            list = CopyUsers(users, count), code]() mutable {
    // If the proxy or its inner callback is gone, the event is dropped; the handle is still
    // released when the task is destroyed.
    auto self = weak.lock();
    if (self && self->inner_) self->inner_->OnJoined(handle, list, code);
  });
}

// Carries only plain values, so nothing is copied beyond the operation and the converted code.
void OrvoCallbackInnerProxy::OnResult(OrvoOperation operation, velto::OrvoSDKErrorCode code) {
  RunLoop::Instance().Post([weak = weak_from_this(), operation, code] {
    auto self = weak.lock();
    if (self && self->inner_) self->inner_->OnResult(operation, code);
  });
}

// ---- listener proxy ----

template <class F>
void OrvoListenerInnerProxy::Deliver(F deliver) {
  // Shared path for every listener event: deliver is moved into the task and, on the run loop's
  // thread, called with the inner listener only if the proxy still exists and has one.
  RunLoop::Instance().Post([weak = weak_from_this(), deliver = std::move(deliver)]() mutable {
    auto self = weak.lock();
    if (self && self->inner_) deliver(*self->inner_);
  });
}

// The code is passed on in the core's ErrorCodeRs form, unlike OnJoined and OnResult, which
// convert it first.
void OrvoListenerInnerProxy::OnTerminate(ErrorCodeRs code) {
  Deliver([code](OrvoListenerInner& l) { l.OnTerminate(code); });
}
// The user list is copied before posting, as in OnJoined, since the array is lent only for this
// call.
void OrvoListenerInnerProxy::OnRecovered(const OrvoUserSummarizer* users, unsigned count) {
  Deliver([list = CopyUsers(users, count)](OrvoListenerInner& l) { l.OnRecovered(list); });
}
void OrvoListenerInnerProxy::OnUserJoined(std::string_view id, std::string_view name) {
  // The views point at the core's bytes, valid only for this call, so each is copied into a string
  // before the task is posted.
  Deliver([id = std::string(id), name = std::string(name)](OrvoListenerInner& l) {
    l.OnUserJoined(id, name);
  });
}
void OrvoListenerInnerProxy::OnUserLeft(std::string_view id) {
  Deliver([id = std::string(id)](OrvoListenerInner& l) { l.OnUserLeft(id); });
}
void OrvoListenerInnerProxy::OnPeerNormalStateUpdated(std::string_view id,
                                                      OrvoSdkRemoteDeviceState state,
                                                      unsigned layers) {
  Deliver([id = std::string(id), state, layers](OrvoListenerInner& l) {
    l.OnPeerNormalStateUpdated(id, state, layers);
  });
}
void OrvoListenerInnerProxy::OnPeerAudioStateUpdated(std::string_view id, bool has_audio) {
  Deliver([id = std::string(id), has_audio](OrvoListenerInner& l) {
    l.OnPeerAudioStateUpdated(id, has_audio);
  });
}
void OrvoListenerInnerProxy::OnPeerScreenStateUpdated(std::string_view id,
                                                      OrvoSdkRemoteDeviceState state,
                                                      bool has_audio, unsigned layers,
                                                      std::optional<OrvoSdkRectangle>& rect) {
  // The rectangle is captured by value. The lambda is mutable so that copy can bind to the
  // listener's non-const reference, and a listener's change to it reaches no one else.
  Deliver([id = std::string(id), state, has_audio, layers, rect](OrvoListenerInner& l) mutable {
    l.OnPeerScreenStateUpdated(id, state, has_audio, layers, rect);
  });
}
void OrvoListenerInnerProxy::OnMyCameraUpdate(OrvoSdkMediaConnectState state) {
  Deliver([state](OrvoListenerInner& l) { l.OnMyCameraUpdate(state); });
}
void OrvoListenerInnerProxy::OnMyMicrophoneUpdate(OrvoSdkMediaConnectState state) {
  Deliver([state](OrvoListenerInner& l) { l.OnMyMicrophoneUpdate(state); });
}
void OrvoListenerInnerProxy::OnMyScreenUpdate(OrvoSdkMediaConnectState state) {
  Deliver([state](OrvoListenerInner& l) { l.OnMyScreenUpdate(state); });
}
void OrvoListenerInnerProxy::OnPeerTalkingState(std::string_view id, bool talking) {
  Deliver(
      [id = std::string(id), talking](OrvoListenerInner& l) { l.OnPeerTalkingState(id, talking); });
}
void OrvoListenerInnerProxy::OnMyTalkingState(bool talking) {
  Deliver([talking](OrvoListenerInner& l) { l.OnMyTalkingState(talking); });
}
void OrvoListenerInnerProxy::OnMyMicStats(std::uint64_t rtt, double jitter, double rate,
                                          std::uint64_t lost, double fraction) {
  Deliver([=](OrvoListenerInner& l) { l.OnMyMicStats(rtt, jitter, rate, lost, fraction); });
}
void OrvoListenerInnerProxy::OnMyCameraStats(std::uint64_t rtt, double jitter, double rate,
                                             std::uint64_t lost, double fraction, unsigned width,
                                             unsigned height, unsigned fps,
                                             std::string_view reason) {
  // reason is a view like the ids and is copied the same way; the numbers are captured by value.
  Deliver([=, reason = std::string(reason)](OrvoListenerInner& l) {
    l.OnMyCameraStats(rtt, jitter, rate, lost, fraction, width, height, fps, reason);
  });
}
void OrvoListenerInnerProxy::OnMyScreenStats(std::uint64_t rtt, double jitter, double rate,
                                             std::uint64_t lost, double fraction, unsigned width,
                                             unsigned height, unsigned fps,
                                             std::string_view reason) {
  Deliver([=, reason = std::string(reason)](OrvoListenerInner& l) {
    l.OnMyScreenStats(rtt, jitter, rate, lost, fraction, width, height, fps, reason);
  });
}
void OrvoListenerInnerProxy::OnPeerScreenStats(std::string_view id, std::uint64_t rtt,
                                               double jitter, double rate, std::uint64_t lost,
                                               double fraction, unsigned width, unsigned height,
                                               unsigned fps) {
  Deliver([=, id = std::string(id)](OrvoListenerInner& l) {
    l.OnPeerScreenStats(id, rtt, jitter, rate, lost, fraction, width, height, fps);
  });
}
void OrvoListenerInnerProxy::OnPeerCameraStats(std::string_view id, std::uint64_t rtt,
                                               double jitter, double rate, std::uint64_t lost,
                                               double fraction, unsigned width, unsigned height,
                                               unsigned fps) {
  Deliver([=, id = std::string(id)](OrvoListenerInner& l) {
    l.OnPeerCameraStats(id, rtt, jitter, rate, lost, fraction, width, height, fps);
  });
}
void OrvoListenerInnerProxy::OnGlobalMicStats(std::uint64_t rtt, double jitter, double rate,
                                              std::uint64_t lost, double fraction) {
  Deliver([=](OrvoListenerInner& l) { l.OnGlobalMicStats(rtt, jitter, rate, lost, fraction); });
}

// ---- delegates ----

CallbackDelegate::CallbackDelegate(std::shared_ptr<OrvoCallbackInnerProxy> proxy)
    : record_(orvo_sdk_default_callback()), proxy_(std::move(proxy)) {
  // The record starts from the core's defaults, then points user_data at this delegate, which each
  // C function casts back. The delegate's lifetime is handed to the core through add_ref and
  // release.
  record_.user_data = this;
  record_.add_ref = &CallbackDelegate::AddRef;
  record_.release = &CallbackDelegate::Release;
  // Captureless lambdas convert to the C function pointers. A null user_data is ignored, and the
  // core's code becomes an OrvoSDKErrorCode here, before the proxy posts it.
  record_.on_joined = [](OrvoConference* conference, const OrvoUserSummarizer* users,
                         std::uint32_t count, ErrorCodeRs code, void* user_data) {
    if (!user_data) return;
    static_cast<CallbackDelegate*>(user_data)->proxy_->OnJoined(conference, users, count,
                                                                FromErrorCodeRs(code));
  };
  record_.on_result = [](OrvoOperation operation, ErrorCodeRs code, void* user_data) {
    if (!user_data) return;
    static_cast<CallbackDelegate*>(user_data)->proxy_->OnResult(operation, FromErrorCodeRs(code));
  };
}

// Counts one more reference; a null user_data is ignored.
void CallbackDelegate::AddRef(void* user_data) {
  if (user_data) static_cast<CallbackDelegate*>(user_data)->count_.fetch_add(1);
}

// fetch_sub returns the count before the decrement, so a result of 1 means this call dropped the
// last reference. With 2 held, one Release leaves 1; with 1 held, it deletes the delegate.
void CallbackDelegate::Release(void* user_data) {
  if (!user_data) return;
  auto* self = static_cast<CallbackDelegate*>(user_data);
  if (self->count_.fetch_sub(1) == 1) delete self;
}

// The listener record's functions: each turns the C arguments into views
// over the same bytes and hands them to the proxy.
struct ListenerDelegate::Events {
  // No null check here; every caller tests ud first.
  static OrvoListenerInnerProxy* Proxy(void* user_data) {
    return static_cast<ListenerDelegate*>(user_data)->proxy_.get();
  }

  static void OnTerminate(ErrorCodeRs code, void* ud) {
    if (ud) Proxy(ud)->OnTerminate(code);
  }
  // The users pointer is passed through still lent; the proxy's OnRecovered copies it before
  // posting.
  static void OnRecovered(const OrvoUserSummarizer* users, std::uint32_t count, void* ud) {
    if (ud) Proxy(ud)->OnRecovered(users, count);
  }
  static void OnUserJoined(const OrvoSdkStringView* id, const OrvoSdkStringView* name, void* ud) {
    if (ud) Proxy(ud)->OnUserJoined(View(id), View(name));
  }
  static void OnUserLeft(const OrvoSdkStringView* id, void* ud) {
    if (ud) Proxy(ud)->OnUserLeft(View(id));
  }
  static void OnPeerNormal(const OrvoSdkStringView* id, OrvoSdkRemoteDeviceState state,
                           std::uint32_t layers, void* ud) {
    if (ud) Proxy(ud)->OnPeerNormalStateUpdated(View(id), state, layers);
  }
  static void OnPeerAudio(const OrvoSdkStringView* id, bool has_audio, void* ud) {
    if (ud) Proxy(ud)->OnPeerAudioStateUpdated(View(id), has_audio);
  }
  static void OnPeerScreen(const OrvoSdkStringView* id, OrvoSdkRemoteDeviceState state,
                           bool has_audio, std::uint32_t layers, const OrvoSdkRectangle* rect,
                           void* ud) {
    // The rectangle pointer becomes an optional copy: null gives an empty optional, otherwise the
    // proxy gets its own copy of the struct.
    if (!ud) return;
    std::optional<OrvoSdkRectangle> copy;
    if (rect) copy = *rect;
    Proxy(ud)->OnPeerScreenStateUpdated(View(id), state, has_audio, layers, copy);
  }
  static void OnMyCamera(OrvoSdkMediaConnectState state, void* ud) {
    if (ud) Proxy(ud)->OnMyCameraUpdate(state);
  }
  static void OnMyMicrophone(OrvoSdkMediaConnectState state, void* ud) {
    if (ud) Proxy(ud)->OnMyMicrophoneUpdate(state);
  }
  static void OnMyScreen(OrvoSdkMediaConnectState state, void* ud) {
    if (ud) Proxy(ud)->OnMyScreenUpdate(state);
  }
  static void OnTalking(const OrvoSdkStringView* id, bool talking, void* ud) {
    if (ud) Proxy(ud)->OnPeerTalkingState(View(id), talking);
  }
  static void OnMyTalking(bool talking, void* ud) {
    if (ud) Proxy(ud)->OnMyTalkingState(talking);
  }
  static void OnMyMicStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                           double fraction, void* ud) {
    if (ud) Proxy(ud)->OnMyMicStats(rtt, jitter, rate, lost, fraction);
  }
  static void OnMyCameraStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                              double fraction, std::uint32_t width, std::uint32_t height,
                              std::uint32_t fps, const OrvoSdkStringView* reason, void* ud) {
    if (ud)
      Proxy(ud)->OnMyCameraStats(rtt, jitter, rate, lost, fraction, width, height, fps,
                                 View(reason));
  }
  static void OnMyScreenStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                              double fraction, std::uint32_t width, std::uint32_t height,
                              std::uint32_t fps, const OrvoSdkStringView* reason, void* ud) {
    if (ud)
      Proxy(ud)->OnMyScreenStats(rtt, jitter, rate, lost, fraction, width, height, fps,
                                 View(reason));
  }
  static void OnPeerScreenStats(const OrvoSdkStringView* id, std::uint64_t rtt, double jitter,
                                double rate, std::uint64_t lost, double fraction,
                                std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                void* ud) {
    if (ud)
      Proxy(ud)->OnPeerScreenStats(View(id), rtt, jitter, rate, lost, fraction, width, height, fps);
  }
  static void OnPeerCameraStats(const OrvoSdkStringView* id, std::uint64_t rtt, double jitter,
                                double rate, std::uint64_t lost, double fraction,
                                std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                void* ud) {
    if (ud)
      Proxy(ud)->OnPeerCameraStats(View(id), rtt, jitter, rate, lost, fraction, width, height, fps);
  }
  // The record's global audio slot reaches the inner listener as OnGlobalMicStats.
  static void OnGlobalAudioStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                                 double fraction, void* ud) {
    if (ud) Proxy(ud)->OnGlobalMicStats(rtt, jitter, rate, lost, fraction);
  }
};

// Same pattern as CallbackDelegate: defaults first, then user_data and every event slot point at
// this delegate and its Events functions.
ListenerDelegate::ListenerDelegate(std::shared_ptr<OrvoListenerInnerProxy> proxy)
    : record_(orvo_sdk_default_listener()), proxy_(std::move(proxy)) {
  record_.user_data = this;
  record_.add_ref = &ListenerDelegate::AddRef;
  record_.release = &ListenerDelegate::Release;
  record_.on_terminate = &Events::OnTerminate;
  record_.on_recovered = &Events::OnRecovered;
  record_.on_user_joined = &Events::OnUserJoined;
  record_.on_user_left = &Events::OnUserLeft;
  record_.on_peer_normal_state_updated = &Events::OnPeerNormal;
  record_.on_peer_audio_state_updated = &Events::OnPeerAudio;
  record_.on_peer_screen_state_updated = &Events::OnPeerScreen;
  record_.on_my_camera_update = &Events::OnMyCamera;
  record_.on_my_microphone_update = &Events::OnMyMicrophone;
  record_.on_my_screen_update = &Events::OnMyScreen;
  record_.on_talking_state = &Events::OnTalking;
  record_.on_my_talking_state = &Events::OnMyTalking;
  record_.on_my_mic_stats = &Events::OnMyMicStats;
  record_.on_my_camera_stats = &Events::OnMyCameraStats;
  record_.on_my_screen_stats = &Events::OnMyScreenStats;
  record_.on_peer_screen_stats = &Events::OnPeerScreenStats;
  record_.on_peer_camera_stats = &Events::OnPeerCameraStats;
  record_.on_global_audio_stats = &Events::OnGlobalAudioStats;
}

void ListenerDelegate::AddRef(void* user_data) {
  if (user_data) static_cast<ListenerDelegate*>(user_data)->count_.fetch_add(1);
}

// Same counting as CallbackDelegate::Release: the delegate is deleted when the count drops from 1
// to 0.
void ListenerDelegate::Release(void* user_data) {
  if (!user_data) return;
  auto* self = static_cast<ListenerDelegate*>(user_data);
  if (self->count_.fetch_sub(1) == 1) delete self;
}

}  // namespace orvo_sdk
