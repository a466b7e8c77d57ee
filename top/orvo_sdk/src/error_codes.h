// The core library's result codes as SDK result codes.
#pragma once

#include "orvo_sdk/orvo_sdk_error.h"

#include <cstdint>

namespace orvo_sdk {

// Values above the table (the core's Unknown, or any it may add) give
// UnknownError.
velto::OrvoSDKErrorCode FromErrorCodeRs(std::uint32_t code);

}  // namespace orvo_sdk
