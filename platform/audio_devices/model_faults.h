// Injected results shared by the model's files (set with test::FailCall).
#pragma once

#include "platform/windows/types.h"

namespace pelora::audio_devices::detail {

// The injected result of a call, S_OK when none.
win::HRESULT InjectedFault(const char* call);

}  // namespace pelora::audio_devices::detail
