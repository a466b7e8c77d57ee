/*
 * Maps ICE connection states onto sender states, and a sender state plus a paused flag onto what
 * the host sees. StateNotifier keeps the last sender state and the last report: update stores a
 * new state, notify reuses the stored one, and report calls the listener of the notifier's kind
 * only when the mapped value changes.
 */
#include "orvo_client/publisher/state_notifier.h"

namespace orvo_client {

// Example: (Connected, true) gives Paused, while (Disconnected, true) gives Disconnected because
// the flag is ignored there.
OrvoSdkMediaConnectState connect_state(SenderConnectionState state, bool paused) {
  switch (state) {
    case SenderConnectionState::Closed: return OrvoSdkMediaConnectState::Closed;
    case SenderConnectionState::Disconnected: return OrvoSdkMediaConnectState::Disconnected;
    case SenderConnectionState::Connected:
      return paused ? OrvoSdkMediaConnectState::Paused : OrvoSdkMediaConnectState::Connected;
    case SenderConnectionState::New:
    case SenderConnectionState::Connecting: break;
  }
  return OrvoSdkMediaConnectState::Connecting;
}

SenderConnectionState sender_state(webrtc::IceConnectionState ice) {
  using webrtc::IceConnectionState;
  // IceConnectionFailed and IceConnectionDisconnected both give Disconnected. Every unlisted ICE
  // state, connected included, gives Connecting.
  switch (ice) {
    case IceConnectionState::IceConnectionCompleted: return SenderConnectionState::Connected;
    case IceConnectionState::IceConnectionFailed:
    case IceConnectionState::IceConnectionDisconnected: return SenderConnectionState::Disconnected;
    case IceConnectionState::IceConnectionClosed: return SenderConnectionState::Closed;
    default: break;
  }
  return SenderConnectionState::Connecting;
}

asio::awaitable<void> StateNotifier::update(SenderConnectionState state, bool paused) {
  // Because of this early return, a change of paused alone must go through notify.
  if (state == state_) co_return;
  state_ = state;
  co_await report(connect_state(state, paused));
}

asio::awaitable<void> StateNotifier::notify(bool paused) { co_await report(connect_state(state_, paused)); }

asio::awaitable<void> StateNotifier::report(OrvoSdkMediaConnectState value) {
  // A duplicate value makes no listener call, so calling notify after each operation costs nothing
  // when nothing changed.
  if (reported_ == value) co_return;
  reported_ = value;
  switch (kind_) {
    case NotifierKind::Camera: co_await listener_.on_my_camera_update(value); break;
    case NotifierKind::Microphone: co_await listener_.on_my_microphone_update(value); break;
    case NotifierKind::Screen: co_await listener_.on_my_screen_update(value); break;
  }
}

}  // namespace orvo_client
