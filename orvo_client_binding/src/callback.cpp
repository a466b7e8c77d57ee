/*
 * Turns the caller's C delegate records into owned copies and drives their callbacks. A
 * DelegateCopy copies the record, calls add_ref on construction and calls release from drop or its
 * destructor, with held_ ensuring at most one release. UserSummaries builds the OrvoUserSummarizer
 * array that borrows each user's strings. CallbackCopy's notify methods log, then call on_joined
 * or on_result only when that pointer is set. The default records supply no-op functions, and
 * orvo_sdk_free_string_wrap frees a library-allocated StringWrap.
 */
#include "orvo_client_binding/src/callback.h"

#include <cstdlib>

#include "mlog/log.h"
#include "orvo_client_binding/src/error.h"

namespace orvo_client_binding {

template <class Record, class Traits>
DelegateCopy<Record, Traits>::DelegateCopy(const Record* record) : record_(*record) {
  MLOG_DEBUG(Traits::target, "{}", Traits::increment);
  // A null add_ref is skipped, but held_ still starts true, so drop later calls release if that
  // pointer is set.
  if (record_.add_ref) record_.add_ref(record_.user_data);
}

template <class Record, class Traits>
void DelegateCopy<Record, Traits>::drop() {
  // held_ is cleared before calling release, so a second drop, or the destructor after an explicit
  // drop, does nothing. A moved-from copy also has held_ false.
  if (!held_) return;
  held_ = false;
  MLOG_DEBUG(Traits::target, "{}", Traits::decrement);
  if (record_.release) record_.release(record_.user_data);
}

// The member definitions live in this file, so both record types are instantiated here for other
// translation units to link against.
template class DelegateCopy<OrvoCallbackDelegate, CallbackTraits>;
template class DelegateCopy<OrvoListenerDelegate, ListenerTraits>;

namespace {
OrvoSdkStringView view_of(const std::string& text) {
  // The view points into the string's own buffer, so it stays valid only while that string lives
  // unchanged.
  return OrvoSdkStringView{text.data(), static_cast<std::uint32_t>(text.size())};
}
}  // namespace

UserSummaries UserSummaries::from_users(const std::vector<orvo_client::ConferenceUser>& users) {
  UserSummaries out;
  out.records_.reserve(users.size());
  for (const auto& user : users) {
    // Value-initialising zeroes every field, so a user without a rect leaves rect all zeros, as
    // the header promises.
    OrvoUserSummarizer r{};
    r.id = view_of(user.id);
    r.name = view_of(user.name);
    r.normal_layers = user.normal_layers;
    r.screen_layers = user.screen_layers;
    // The one-byte device state is widened to the record's 32-bit field.
    r.video_state = static_cast<std::uint32_t>(user.video_state);
    r.has_audio = user.has_audio;
    r.screen_state = static_cast<std::uint32_t>(user.screen_state);
    r.screen_has_audio = user.screen_has_audio;
    r.has_rect = user.rect.has_value();
    if (user.rect) r.rect = {user.rect->left, user.rect->top, user.rect->width, user.rect->height};
    out.records_.push_back(r);
  }
  return out;
}

void CallbackCopy::notify_joined(OrvoConference* conference,
                                 const std::vector<orvo_client::ConferenceUser>& users) const {
  // The array lives until this method returns, so the pointer passed to on_joined is valid only
  // during that call.
  auto array = UserSummaries::from_users(users);
  MLOG_INFO(kCallbackTarget, "OrvoListenerDelegate on_joined");
  if (record().on_joined)
    record().on_joined(conference, array.data(), array.count(), ErrorCodeRs_Ok, record().user_data);
}

void CallbackCopy::notify_join_failed(ErrorCodeRs code) const {
  MLOG_INFO(kCallbackTarget, "OrvoListenerDelegate on_join_failed");
  // A failed join reports a null conference, a null array, a count of 0 and the error code.
  if (record().on_joined) record().on_joined(nullptr, nullptr, 0, code, record().user_data);
}

void CallbackCopy::notify_result(OrvoOperation operation, ErrorCodeRs code) const {
  MLOG_INFO(kCallbackTarget, "OrvoListenerDelegate on_result {} {}", operation_name(operation),
            code_name(code));
  if (record().on_result) record().on_result(operation, code, record().user_data);
}

}  // namespace orvo_client_binding

// The default records: every function does nothing.
namespace {
void noop_ref(void*) {}
void noop_joined(OrvoConference*, const OrvoUserSummarizer*, uint32_t, ErrorCodeRs, void*) {}
void noop_result(OrvoOperation, ErrorCodeRs, void*) {}
void noop_terminate(ErrorCodeRs, void*) {}
void noop_recovered(const OrvoUserSummarizer*, uint32_t, void*) {}
void noop_user_joined(const OrvoSdkStringView*, const OrvoSdkStringView*, void*) {}
void noop_user_left(const OrvoSdkStringView*, void*) {}
void noop_normal_state(const OrvoSdkStringView*, OrvoSdkRemoteDeviceState, uint32_t, void*) {}
void noop_audio_state(const OrvoSdkStringView*, bool, void*) {}
void noop_screen_state(const OrvoSdkStringView*, OrvoSdkRemoteDeviceState, bool, uint32_t,
                       const OrvoSdkRectangle*, void*) {}
void noop_connect_state(OrvoSdkMediaConnectState, void*) {}
void noop_talking(const OrvoSdkStringView*, bool, void*) {}
void noop_my_talking(bool, void*) {}
void noop_link_stats(uint64_t, double, double, uint64_t, double, void*) {}
void noop_my_video_stats(uint64_t, double, double, uint64_t, double, uint32_t, uint32_t, uint32_t,
                         const OrvoSdkStringView*, void*) {}
void noop_peer_video_stats(const OrvoSdkStringView*, uint64_t, double, double, uint64_t, double,
                           uint32_t, uint32_t, uint32_t, void*) {}
}  // namespace

extern "C" {

ORVO_SDK_API OrvoCallbackDelegate orvo_sdk_default_callback(void) noexcept {
  // add_ref and release share noop_ref, and user_data is null.
  return OrvoCallbackDelegate{noop_joined, noop_result, noop_ref, noop_ref, nullptr};
}

ORVO_SDK_API OrvoListenerDelegate orvo_sdk_default_listener(void) noexcept {
  // The record is not zero-initialised, so each field must be assigned below.
  OrvoListenerDelegate d;
  d.on_terminate = noop_terminate;
  d.on_recovered = noop_recovered;
  d.on_user_joined = noop_user_joined;
  d.on_user_left = noop_user_left;
  d.on_peer_normal_state_updated = noop_normal_state;
  d.on_peer_audio_state_updated = noop_audio_state;
  d.on_peer_screen_state_updated = noop_screen_state;
  d.on_my_camera_update = noop_connect_state;
  d.on_my_microphone_update = noop_connect_state;
  d.on_my_screen_update = noop_connect_state;
  d.on_talking_state = noop_talking;
  d.on_my_talking_state = noop_my_talking;
  d.on_my_mic_stats = noop_link_stats;
  d.on_my_camera_stats = noop_my_video_stats;
  d.on_my_screen_stats = noop_my_video_stats;
  d.on_peer_screen_stats = noop_peer_video_stats;
  d.on_peer_camera_stats = noop_peer_video_stats;
  d.on_global_audio_stats = noop_link_stats;
  d.add_ref = noop_ref;
  d.release = noop_ref;
  d.user_data = nullptr;
  return d;
}

ORVO_SDK_API void orvo_sdk_free_string_wrap(StringWrap* wrap) noexcept {
  // A null wrap or a null data pointer returns without touching anything.
  if (!wrap || !wrap->data) return;
  uint8_t* data = wrap->data;
  const uint64_t cap = wrap->cap;
  *wrap = StringWrap{nullptr, 0, 0};
  // std::free runs only when cap is non-zero.
  if (cap != 0) std::free(data);
}

}  // extern "C"
