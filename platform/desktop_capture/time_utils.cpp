/*
 * Reads the steady clock and truncates its time since epoch to whole milliseconds, so successive
 * values never decrease.
 */
#include "platform/desktop_capture/time_utils.h"

#include <chrono>

namespace webrtc {

std::int64_t TimeMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace webrtc
