// The event calls of the capture path cannot fail in a sound process: a
// failure ends it at once rather than leaving a capture that never wakes.
#pragma once

#include <cstdlib>

namespace audio {

inline void FailFastUnless(bool ok) {
  if (!ok) std::abort();
}

}  // namespace audio
