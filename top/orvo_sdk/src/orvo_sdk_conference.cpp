/*
 * Implements the public conference over the core's C API. Conference owns two proxies and one
 * callback delegate for its whole life; Join gives the core a fresh listener delegate, while Quit
 * and the media operations pass the core's handle with a copy of the callback record. Outcomes and
 * events return through the proxies on the host's thread, update the handle, the users_ map and
 * its generation counter, then reach the host's callback or listener. UserInfoIterator walks
 * users_ through a heap cursor that stops once that counter moves.
 */
#include "top/orvo_sdk/src/orvo_sdk_conference.h"

#include <utility>

#include "top/orvo_sdk/src/error_codes.h"
#include "top/orvo_sdk/src/log.h"

namespace velto {

UserInfo::UserInfo() = default;
UserInfo::UserInfo(const UserInfo&) = default;
UserInfo& UserInfo::operator=(const UserInfo&) = default;
UserInfo::~UserInfo() = default;

OrvoSDKConference::OrvoSDKConference() = default;
OrvoSDKConference::OrvoSDKConference(const OrvoSDKConference&) = default;
OrvoSDKConference& OrvoSDKConference::operator=(const OrvoSDKConference&) = default;
OrvoSDKConference::~OrvoSDKConference() = default;

// listener and callback may be null; every use of them checks first.
ref_ptr<OrvoSDKConference> OrvoSDKConference::Make(Listener* listener, Callback* callback) {
  return ref_ptr<OrvoSDKConference>(new orvo_sdk::Conference(listener, callback));
}

// The cursor reads the map only while the map is the one it was made over:
// a changed generation or a gone conference ends the walk.
struct UserInfoIterator::Cursor {
  // Weak, so a cursor left open after the conference is destroyed sees an expired owner and ends
  // instead of reading a freed map.
  std::weak_ptr<const orvo_sdk::UserMapGeneration> owner;
  std::uint64_t generation;
  // Null until the first Next; it tells Next whether to step before reading.
  const UserInfo* last = nullptr;
  orvo_sdk::UserMap::const_iterator position;
  orvo_sdk::UserMap::const_iterator end;

  // Every add, remove, clear or rebuild of users_ bumps the shared value, so a cursor made before
  // one reports invalid from then on.
  bool Valid() const {
    auto current = owner.lock();
    return current && current->value == generation;
  }
};

UserInfoIterator::UserInfoIterator() = default;
UserInfoIterator::UserInfoIterator(Cursor* cursor) : cursor_(cursor) {}
// The moved-from iterator has no cursor and acts as ended.
UserInfoIterator::UserInfoIterator(UserInfoIterator&& other)
    : cursor_(std::exchange(other.cursor_, nullptr)) {}
UserInfoIterator& UserInfoIterator::operator=(UserInfoIterator&& other) {
  if (this != &other) {
    delete cursor_;
    cursor_ = std::exchange(other.cursor_, nullptr);
  }
  return *this;
}
UserInfoIterator::~UserInfoIterator() { delete cursor_; }

// Turns true only once Next has stepped past the last entry; after Next has returned the last
// user, position still points at it.
bool UserInfoIterator::IsEnd() const {
  return !cursor_ || !cursor_->Valid() || cursor_->position == cursor_->end;
}

// Example with users a and b: the first call returns a without stepping, the second steps to b,
// the third steps to end and returns null. A stale cursor is freed as soon as it is found, so
// later calls return null at once.
const UserInfo* UserInfoIterator::Next() {
  if (!cursor_) return nullptr;
  if (!cursor_->Valid()) {
    delete std::exchange(cursor_, nullptr);
    return nullptr;
  }
  if (cursor_->position == cursor_->end) return nullptr;
  if (cursor_->last && ++cursor_->position == cursor_->end) return nullptr;
  cursor_->last = cursor_->position->second.get();
  return cursor_->last;
}

}  // namespace velto

namespace orvo_sdk {
namespace {

using velto::OrvoSDKErrorCode;

// GetUser and Find both log under this one place, so their records name the same function and
// line.
constexpr log::Place kGetUser{"top/orvo_sdk/src/orvo_sdk_conference", 477, "GetUser"};

}  // namespace

// Each proxy gets this as its inner; the delegate shares callback_proxy_, keeping it alive while
// the core holds the delegate.
Conference::Conference(Listener* listener, Callback* callback)
    : listener_proxy_(std::make_shared<OrvoListenerInnerProxy>(this)),
      callback_proxy_(std::make_shared<OrvoCallbackInnerProxy>(this)),
      callback_delegate_(new CallbackDelegate(callback_proxy_)),
      listener_(listener),
      callback_(callback),
      generation_(std::make_shared<UserMapGeneration>()) {
  // The conference's own reference, given back by Release in the destructor.
  CallbackDelegate::AddRef(callback_delegate_);
}

Conference::~Conference() {
  // Tasks still queued find the proxies detached and do nothing.
  listener_proxy_->Detach();
  callback_proxy_->Detach();
  listener_proxy_.reset();
  callback_proxy_.reset();
  // If the core still holds references, the delegate lives on with a detached proxy.
  CallbackDelegate::Release(callback_delegate_);
  conference_.reset();
  ClearUsers();
}

velto::UserInfoIterator Conference::Users() {
  // The cursor records the current generation and the map's range, and holds generation_ only
  // weakly.
  auto* cursor = new velto::UserInfoIterator::Cursor{generation_, generation_->value, nullptr,
                                                     users_.cbegin(), users_.cend()};
  return velto::UserInfoIterator(cursor);
}

velto::ref_ptr<velto::UserInfo> Conference::GetUser(const char* id) {
  // A null id returns an empty pointer without logging; an unknown id logs an error.
  if (!id) return {};
  auto it = users_.find(id);
  if (it == users_.end()) {
    log::Write(log::kError, kGetUser, "Can't find user {} in users_ map", id);
    return {};
  }
  return it->second;
}

// Every value put into users_ is created as a UserInfoImpl, which the static_cast relies on.
velto::UserInfoImpl* Conference::Find(const std::string& id) {
  auto it = users_.find(id);
  if (it == users_.end()) {
    log::Write(log::kError, kGetUser, "Can't find user {} in users_ map", id);
    return nullptr;
  }
  return static_cast<velto::UserInfoImpl*>(it->second.get());
}

void Conference::ClearUsers() {
  users_.clear();
  ++generation_->value;
}

// ClearUsers bumps the generation once for the whole rebuild; the inserts below do not bump it
// again.
void Conference::RebuildUsers(const UserList& users) {
  ClearUsers();
  for (const auto& record : users) {
    // A repeated id keeps its first entry.
    if (!users_.contains(record->id)) users_.emplace(record->id, new velto::UserInfoImpl(record));
  }
}

OrvoSDKErrorCode Conference::Join(const char* name, const char* client_id, const char* user_token,
                                  const char* room_token) {
  // The checks run in this order, so a conference that is quitting with its handle still held
  // reports InvalidState, not ConferenceAlreadyJoined.
  if (quitting_) return OrvoSDKErrorCode::InvalidState;
  if (HandleHeld()) return OrvoSDKErrorCode::ConferenceAlreadyJoined;
  if (join_in_progress_) return OrvoSDKErrorCode::OperationInProgress;
  // A null client_id is stored as an empty id.
  user_id_ = client_id ? client_id : "";

  // Held for the call; from then on the core alone keeps it alive.
  auto* delegate = new ListenerDelegate(listener_proxy_);
  // Count is 1 across the call; Release below then deletes the delegate unless the core took
  // references of its own.
  ListenerDelegate::AddRef(delegate);
  const OrvoSdkJoinParam param{name, client_id, user_token, room_token};
  const OrvoListenerDelegate listener_record = delegate->record();
  const OrvoCallbackDelegate callback_record = callback_delegate_->record();
  const OrvoSDKErrorCode code =
      FromErrorCodeRs(orvo_sdk_join(&param, &listener_record, &callback_record));
  // Only an accepted join blocks further Join calls, until OnJoined clears the flag.
  if (code == OrvoSDKErrorCode::Success) join_in_progress_ = true;
  ListenerDelegate::Release(delegate);
  return code;
}

void Conference::Quit() {
  OrvoSDKErrorCode code;
  // While quitting, a held handle means the leave is still pending; with no handle there is
  // nothing left to leave.
  if (quitting_) {
    code = HandleHeld() ? OrvoSDKErrorCode::OperationInProgress : OrvoSDKErrorCode::InvalidState;
  } else if (HandleHeld()) {
    quitting_ = true;
    const OrvoCallbackDelegate record = callback_delegate_->record();
    const ErrorCodeRs result = orvo_sdk_quit(conference_.get(), &record);
    // Accepted: the Leave outcome will arrive through the callback record, and OnResult then drops
    // the handle.
    if (result == ErrorCodeRs_Ok) return;
    code = FromErrorCodeRs(result);
  } else {
    code = OrvoSDKErrorCode::ConferenceNotJoined;
  }
  // Through the run loop like every other outcome, never straight to the host.
  callback_proxy_->OnResult(OrvoOperation_Leave, code);
}

template <class Call>
OrvoSDKErrorCode Conference::Operate(Call call) {
  // Every operation needs the handle from a finished join and runs the core call before returning,
  // with a fresh copy of the callback record.
  if (!HandleHeld()) return OrvoSDKErrorCode::ConferenceNotJoined;
  const OrvoCallbackDelegate record = callback_delegate_->record();
  return FromErrorCodeRs(call(conference_.get(), &record));
}

OrvoSDKErrorCode Conference::OpenMyMicrophone() { return Operate(orvo_sdk_open_my_microphone); }
OrvoSDKErrorCode Conference::CloseMyMicrophone() { return Operate(orvo_sdk_close_my_microphone); }
OrvoSDKErrorCode Conference::OpenMyScreen(velto::RefCountInterface* video_source,
                                          velto::RefCountInterface* audio_source) {
  // The lambda captures by reference; Operate calls it before returning, so the sources are still
  // in scope.
  return Operate([&](OrvoConference* handle, const OrvoCallbackDelegate* record) {
    return orvo_sdk_open_my_screen(handle, video_source, audio_source, record);
  });
}
OrvoSDKErrorCode Conference::CloseMyScreen() { return Operate(orvo_sdk_close_my_screen); }
OrvoSDKErrorCode Conference::ShowScreen(const char* user_id, velto::RefCountInterface* render) {
  // Argument checks come before the join check, so null arguments give InvalidArgument even when
  // not joined.
  if (!user_id || !render) return OrvoSDKErrorCode::InvalidArgument;
  return Operate([&](OrvoConference* handle, const OrvoCallbackDelegate* record) {
    return orvo_sdk_show_screen(handle, user_id, render, record);
  });
}
OrvoSDKErrorCode Conference::HideScreen() { return Operate(orvo_sdk_hide_screen); }
OrvoSDKErrorCode Conference::PauseScreen() {
  return Operate([](OrvoConference* handle, const OrvoCallbackDelegate* record) {
    // false pauses; ResumeScreen passes true to the same core call.
    return orvo_sdk_control_screen(handle, false, record);
  });
}
OrvoSDKErrorCode Conference::ResumeScreen() {
  return Operate([](OrvoConference* handle, const OrvoCallbackDelegate* record) {
    return orvo_sdk_control_screen(handle, true, record);
  });
}

// ---- outcomes ----

void Conference::OnJoined(std::shared_ptr<OrvoConference>& conference, const UserList& users,
                          OrvoSDKErrorCode code) {
  // Cleared before the quitting return, so every OnJoined ends the in-progress state.
  join_in_progress_ = false;
  // The task that carried the handle gives it back when it goes.
  if (quitting_) return;
  // A missing or null handle leaves the conference without a handle, so later operations return
  // ConferenceNotJoined.
  if (conference && conference.get()) {
    conference_ = std::move(conference);
  } else {
    conference_.reset();
  }
  // The users are rebuilt and the host is called with code whether or not code is Success.
  RebuildUsers(users);
  if (callback_) callback_->OnJoined(code);
}

void Conference::OnResult(OrvoOperation operation, OrvoSDKErrorCode code) {
  // The handle and users go before the host hears of it, so calls the host makes from its callback
  // see a conference that is not joined.
  if (operation == OrvoOperation_Leave) {
    conference_.reset();
    ClearUsers();
  }
  if (callback_) callback_->OnResult(operation, code);
}

// ---- events ----

void Conference::OnTerminate(ErrorCodeRs code) {
  if (listener_) listener_->OnTerminate(FromErrorCodeRs(code));
}

void Conference::OnRecovered(const UserList& users) { RebuildUsers(users); }

void Conference::OnUserJoined(const std::string& id, const std::string& name) {
  // The generation moves only when a user is added; a repeated join still reaches the host.
  if (!users_.contains(id)) {
    auto record = std::make_shared<UserSummarizer>();
    record->id = id;
    record->name = name;
    users_.emplace(id, new velto::UserInfoImpl(std::move(record)));
    ++generation_->value;
  }
  // The host gets ids and names as C strings pointing into this call's arguments.
  if (listener_) listener_->OnUserJoined(id.c_str(), name.c_str());
}

void Conference::OnUserLeft(const std::string& id) {
  // An unknown id leaves the generation unchanged but still reaches the host.
  if (users_.erase(id) != 0) ++generation_->value;
  if (listener_) listener_->OnUserLeft(id.c_str());
}

void Conference::OnPeerNormalStateUpdated(const std::string& id, OrvoSdkRemoteDeviceState state,
                                          unsigned layers) {
  // Find logs an unknown id; the host is told regardless.
  if (auto* user = Find(id)) {
    user->record().video_state = state;
    user->record().normal_layers = layers;
  }
  if (listener_) listener_->OnPeerNormalStateUpdated(id.c_str(), state, layers);
}

void Conference::OnPeerAudioStateUpdated(const std::string& id, bool has_audio) {
  if (auto* user = Find(id)) {
    user->record().has_audio = has_audio;
    // Losing audio also clears the talking flag.
    if (!has_audio) user->set_talking(false);
  }
  if (listener_) listener_->OnPeerAudioStateUpdated(id.c_str(), has_audio);
}

void Conference::OnPeerScreenStateUpdated(const std::string& id, OrvoSdkRemoteDeviceState state,
                                          bool has_audio, unsigned layers,
                                          std::optional<OrvoSdkRectangle>& rect) {
  if (auto* user = Find(id)) {
    user->record().screen_state = state;
    user->record().screen_has_audio = has_audio;
    user->record().screen_layers = layers;
    // The optional is copied as it is, so an empty rect clears a stored one.
    user->record().rect = rect;
  }
  if (listener_) listener_->OnPeerScreenStateUpdated(id.c_str(), state, has_audio, layers, rect);
}

void Conference::OnMyCameraUpdate(OrvoSdkMediaConnectState state) {
  if (listener_) listener_->OnMyCameraUpdate(state);
}
void Conference::OnMyMicrophoneUpdate(OrvoSdkMediaConnectState state) {
  if (listener_) listener_->OnMyMicrophoneUpdate(state);
}
void Conference::OnMyScreenUpdate(OrvoSdkMediaConnectState state) {
  if (listener_) listener_->OnMyScreenUpdate(state);
}

void Conference::OnPeerTalkingState(const std::string& id, bool talking) {
  // Without a listener the flag is not kept either.
  if (!listener_) return;
  // Looks up directly, so an unknown id is skipped without the error log Find writes.
  if (auto it = users_.find(id); it != users_.end())
    static_cast<velto::UserInfoImpl*>(it->second.get())->set_talking(talking);
  listener_->OnPeerTalkingState(id.c_str(), talking);
}

void Conference::OnMyTalkingState(bool talking) {
  if (listener_) listener_->OnMyTalkingState(talking);
}

void Conference::OnMyMicStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                              double fraction) {
  if (listener_) listener_->OnMyMicStats(rtt, jitter, rate, lost, fraction);
}
void Conference::OnMyCameraStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                                 double fraction, unsigned width, unsigned height, unsigned fps,
                                 const std::string& reason) {
  if (listener_)
    listener_->OnMyCameraStats(rtt, jitter, rate, lost, fraction, width, height, fps,
                               reason.c_str());
}
void Conference::OnMyScreenStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                                 double fraction, unsigned width, unsigned height, unsigned fps,
                                 const std::string& reason) {
  if (listener_)
    listener_->OnMyScreenStats(rtt, jitter, rate, lost, fraction, width, height, fps,
                               reason.c_str());
}
void Conference::OnPeerScreenStats(const std::string& id, std::uint64_t rtt, double jitter,
                                   double rate, std::uint64_t lost, double fraction, unsigned width,
                                   unsigned height, unsigned fps) {
  if (listener_)
    listener_->OnPeerScreenStats(id.c_str(), rtt, jitter, rate, lost, fraction, width, height, fps);
}
void Conference::OnPeerCameraStats(const std::string& id, std::uint64_t rtt, double jitter,
                                   double rate, std::uint64_t lost, double fraction, unsigned width,
                                   unsigned height, unsigned fps) {
  if (listener_)
    listener_->OnPeerCameraStats(id.c_str(), rtt, jitter, rate, lost, fraction, width, height, fps);
}
void Conference::OnGlobalMicStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                                  double fraction) {
  if (listener_) listener_->OnGlobalMicStats(rtt, jitter, rate, lost, fraction);
}

}  // namespace orvo_sdk
