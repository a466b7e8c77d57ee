// The flat interface's view of a test's text.
#pragma once

#include <cstdint>
#include <string_view>

#include "orvo_client_binding.h"

namespace orvo_sdk::testing {

inline OrvoSdkStringView View(std::string_view s) {
  return {s.data(), static_cast<uint32_t>(s.size())};
}

}  // namespace orvo_sdk::testing
