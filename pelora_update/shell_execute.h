// Starting the verified installer: the program itself (no search path),
// its parameters split by the Windows rules, its own folder as the working
// folder; then waiting for it without a time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace pelora::updater {

// The exit code given when the installer could not be started at all.
inline constexpr std::uint32_t kInstallerNotStarted = 0xFFFFFFFFu;

// The program's exit code (128 + the signal for one ended by a signal);
// nullopt when it could not be started.
std::optional<std::uint32_t> RunAndWait(const std::filesystem::path& program,
                                        std::string_view parameters,
                                        const std::filesystem::path& working_folder);

}  // namespace pelora::updater
