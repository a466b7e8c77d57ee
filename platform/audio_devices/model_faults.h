// Injected results shared by the model's files (set with test::FailCall).
#pragma once

#include "platform/audio_devices/audio_client.h"
#include "platform/audio_devices/audio_test_control.h"

namespace pelora::audio_devices::detail {

// The injected result of a call, S_OK when none.
win::HRESULT InjectedFault(const char* call);

// An audio client of a machine endpoint: its formats, mix format and
// buffer size are the endpoint's; it captures the current script.
IAudioClient* NewEndpointClient(const test::Endpoint& endpoint);

}  // namespace pelora::audio_devices::detail
