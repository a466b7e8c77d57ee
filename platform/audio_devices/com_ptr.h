// Owning pointer to a COM interface: releases its reference when it goes.
#pragma once

#include "platform/com/com_ptr.h"

namespace pelora::audio_devices {

using com::ComPtr;

}  // namespace pelora::audio_devices
