// A capture worker: set up once, then run on its thread until stopped.
#pragma once

#include "platform/windows/types.h"

#include <atomic>
#include <system_error>

namespace audio {

class AudioWorkerInterface {
 public:
  virtual ~AudioWorkerInterface() = default;
  virtual std::error_code Init() = 0;
  // Returns when the stop event is set, the stop flag is found set, or the
  // capture falls silent.
  virtual void Run(pelora::win::HANDLE stop_event, const std::atomic<bool>* stop_requested) = 0;
};

}  // namespace audio
