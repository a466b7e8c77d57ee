// The folder that holds every platform store that outlives a process
// (registry, services, tasks, event log), named by PELORA_PLATFORM_ROOT.
#pragma once

#include <filesystem>
#include <optional>

namespace pelora::platform {

inline constexpr const char* kPlatformRootVariable = "PELORA_PLATFORM_ROOT";

// The folder, created when missing; nullopt when the variable is unset or
// empty or the folder cannot be created.
std::optional<std::filesystem::path> PlatformRoot();

}  // namespace pelora::platform
