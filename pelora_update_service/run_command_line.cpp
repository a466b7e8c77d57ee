#include "pelora_update_service/run_command_line.h"

#include <cstdio>

#include "platform/process/process_start.h"
#include "platform/registry/reg_sz.h"

namespace pelora::update_service {

bool RunCommandLine(std::string_view command_line, bool wait) {
  if (pelora::platform::registry::Utf16Length(command_line) >= kCommandLineBufferChars)
    return false;
  // What this program printed comes before what the started one prints.
  std::fflush(nullptr);
  pelora::platform::process::StartOptions options;
  options.wait = wait;
  return pelora::platform::process::StartProcess(command_line, options) ==
         pelora::platform::process::ERROR_SUCCESS;
}

}  // namespace pelora::update_service
