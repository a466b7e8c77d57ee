// StateNotifier: turns a sender's connection state and its paused flag into
// what the host sees of its own camera, microphone or screen, and calls the
// listener only when that differs from the last report. One per sender,
// used only on the sender's task.
//
//   StateNotifier notifier(listener, NotifierKind::Microphone);
//   co_await notifier.update(SenderConnectionState::Connecting, paused);
//   co_await notifier.notify(paused);  // after each operation
#pragma once

#include <cstdint>
#include <optional>

#include "orvo_client/device_state.h"
#include "orvo_client/listener/listener.h"
#include "runner/asio.h"
#include "webrtc/peer_connection_listener.h"

namespace orvo_client {

enum class SenderConnectionState : std::uint8_t {
  New = 0,
  Closed = 1,
  Connecting = 2,
  Disconnected = 3,
  Connected = 4,
};

enum class NotifierKind : std::uint8_t { Camera = 0, Microphone = 1, Screen = 2 };

// Paused shows only on a connected publication.
OrvoSdkMediaConnectState connect_state(SenderConnectionState state, bool paused);
// The same table for every sender: only "completed" counts as connected.
SenderConnectionState sender_state(webrtc::IceConnectionState ice);

class StateNotifier {
 public:
  StateNotifier(ListenerWrap listener, NotifierKind kind) : listener_(std::move(listener)), kind_(kind) {}

  // Nothing at all when `state` is the stored one, whatever `paused` is.
  asio::awaitable<void> update(SenderConnectionState state, bool paused);
  // The stored state again, with a new paused flag.
  asio::awaitable<void> notify(bool paused);

  SenderConnectionState state() const { return state_; }
  // None until the first report.
  std::optional<OrvoSdkMediaConnectState> reported() const { return reported_; }

 private:
  asio::awaitable<void> report(OrvoSdkMediaConnectState value);

  ListenerWrap listener_;
  NotifierKind kind_;
  SenderConnectionState state_ = SenderConnectionState::New;
  std::optional<OrvoSdkMediaConnectState> reported_;
};

}  // namespace orvo_client
