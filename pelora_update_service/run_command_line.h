// Starting a program from one command line, with a hidden window.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelora::update_service {

// The command-line buffer, in characters.
inline constexpr std::size_t kCommandLineBufferChars = 1024;

// Starts the command line (the program is its first word, quoted when it
// has blanks) without inherited handles, and waits for it when asked.
// False, with nothing started, for a command line of 1024 characters or
// more or a program that cannot be started.
bool RunCommandLine(std::string_view command_line, bool wait);

}  // namespace pelora::update_service
