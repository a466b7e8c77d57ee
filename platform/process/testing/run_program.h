// Tests: runs a command line to its end and gives its exit code and what it
// printed (standard output and standard error together).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/process_start.h"

namespace pelora::platform::testing {

struct ProgramRun {
  std::uint32_t exit_code = 0xFFFFFFFFu;
  std::string output;
};

inline ProgramRun RunProgram(const std::string& command_line,
                             const std::filesystem::path& output_file,
                             std::vector<std::string> extra_environment = {}) {
  process::StartOptions options;
  options.wait = true;
  options.output_file = output_file.string();
  options.extra_environment = std::move(extra_environment);
  process::StartedProcess started;
  ProgramRun run;
  if (process::StartProcess(command_line, options, &started) != ERROR_SUCCESS) return run;
  run.exit_code = started.exit_code;
  std::ifstream in(output_file);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

}  // namespace pelora::platform::testing
