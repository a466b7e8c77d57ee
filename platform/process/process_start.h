// Starting programs from a Windows command line: the program is the command
// line's first argument, and the program gets every argument as the Windows
// C runtime would split them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/win32_error.h"

namespace pelora::platform::process {

using pelora::platform::Win32Error;
using namespace pelora::platform::win32_error;

// The Linux file a Windows program path names: "\" separators become "/";
// a name without a separator is searched in the folder of the running
// program, then in PATH; a name ending in ".exe"
// that does not exist is tried without the suffix. Empty when none exists.
std::string ResolveProgram(std::string_view windows_path);

struct StartOptions {
  // Wait for the program without a time limit and give its exit code.
  bool wait = false;
  // When not waiting, the program is reaped in the background unless the
  // caller takes over its process id.
  bool caller_reaps = false;
  // "NAME=value" entries added to the inherited environment.
  std::vector<std::string> extra_environment;
  // When set, standard output and standard error go to this file, which is
  // emptied first unless `append_output`.
  std::string output_file;
  bool append_output = false;
};

struct StartedProcess {
  int pid = -1;
  // With `wait`: the exit code; a program ended by a signal gives
  // 128 + the signal number.
  std::uint32_t exit_code = 0;
};

// Starts the program without inherited handles (descriptors above standard
// error are closed in the child). The program finds `command_line` in
// kCommandLineVariable (command_line.h). ERROR_FILE_NOT_FOUND when the program does
// not exist, ERROR_INVALID_PARAMETER for an empty command line.
Win32Error StartProcess(std::string_view command_line, const StartOptions& options,
                        StartedProcess* started = nullptr);

// The same with the arguments already split; argv[0] names the program.
Win32Error StartProgram(const std::vector<std::string>& argv, const StartOptions& options,
                        StartedProcess* started = nullptr);

// Waits for a started process; exit codes as above.
std::uint32_t WaitForExit(int pid);

}  // namespace pelora::platform::process
