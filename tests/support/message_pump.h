// Handling a thread's window messages in a test until a condition holds.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/windows/windows.h"

namespace pelora::tests {

// Handles this thread's messages (timers among them) until `done` holds or
// five seconds have passed; whether it holds.
inline bool PumpMessagesUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    pelora::win::MSG msg;
    while (pelora::win::PeekMessageW(msg, 0, 0, 0, pelora::win::PM_REMOVE))
      pelora::win::DispatchMessageW(msg);
    if (done()) return true;
    std::this_thread::yield();
  }
  return done();
}

}  // namespace pelora::tests
