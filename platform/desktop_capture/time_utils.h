// The kit's monotonic clock.
#pragma once

#include <cstdint>

namespace webrtc {

// Milliseconds of the steady clock.
std::int64_t TimeMillis();

}  // namespace webrtc
