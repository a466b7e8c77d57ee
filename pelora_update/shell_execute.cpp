/*
 * Starts the installer with posix_spawn and waits until it exits. The quoted program path and the
 * parameters are joined into one command line, split by the platform's command-line rules, and the
 * first argument is then replaced by the plain path. The child gets this process's environment
 * without any inherited command-line variable, plus one that carries this line, and it starts in
 * the given working folder.
 */
#include "pelora_update/shell_execute.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/process/command_line.h"

extern char** environ;

namespace pelora::updater {

std::optional<std::uint32_t> RunAndWait(const std::filesystem::path& program,
                                        std::string_view parameters,
                                        const std::filesystem::path& working_folder) {
  // The quotes keep a path that contains spaces together as one argument when the line is split.
  const std::string command_line = "\"" + program.string() + "\" " + std::string(parameters);
  std::vector<std::string> arguments = platform::process::SplitCommandLine(command_line);
  if (arguments.empty()) return std::nullopt;
  // Whatever the split made of the quoted path, argv[0] is the path itself.
  arguments[0] = program.string();
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The program finds the command line it was started with, as on Windows.
  std::string own_line = std::string(platform::process::kCommandLineVariable) + "=" + command_line;
  std::vector<char*> envp;
  const std::string prefix = std::string(platform::process::kCommandLineVariable) + "=";
  // Inherited entries with the same prefix are dropped, so the child sees exactly one command-line
  // variable: its own.
  for (char** at = environ; *at != nullptr; ++at) {
    if (!std::string_view(*at).starts_with(prefix)) envp.push_back(*at);
  }
  // argv and envp hold pointers into `arguments` and `own_line`, so both must stay alive until
  // posix_spawn returns.
  envp.push_back(own_line.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  pid_t pid = -1;
  const int started =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return std::nullopt;
  int status = 0;
  // waitpid is retried when a signal interrupts it. Any other error gives nullopt, even though the
  // child was started.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  // A child ended by signal 9 reports 137.
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return std::nullopt;
}

}  // namespace pelora::updater
