// The device states that the engine reports to the caller, with the values
// the flat interface passes on (one byte each).
#pragma once

#include <cstdint>

namespace orvo_client {

// A peer's camera or screen as this client sees it.
enum class OrvoSdkRemoteDeviceState : std::uint8_t {
  Off = 0,
  RemotePaused = 1,
  On = 2,
  Connecting = 3,
  Disconnected = 4,
  Receiving = 5,
  Paused = 6,
};

// The own camera, microphone or screen.
enum class OrvoSdkMediaConnectState : std::uint8_t {
  Closed = 0,
  Connecting = 1,
  Disconnected = 2,
  Connected = 3,
  Paused = 4,
};

}  // namespace orvo_client
