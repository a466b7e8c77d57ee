/*
 * Turns a Windows command line into a Linux process. ResolveProgram maps the first argument to an
 * executable file. StartProgram copies the inherited environment, lets extra entries replace
 * same-named ones, and runs the program with posix_spawn, closing descriptors above standard error
 * and optionally sending output to a file. StartProcess splits the line with SplitCommandLine and
 * also hands the unsplit line to the child in kCommandLineVariable. A started child is waited for,
 * left for the caller to reap, or reaped by a detached thread, so it does not remain a zombie.
 */
#include "platform/process/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/process/command_line.h"

// The inherited environment, read in StartProgram to build the child's environment.
extern char** environ;

namespace pelora::platform::process {
namespace {

// Directories are excluded because access(X_OK) also succeeds on a searchable folder.
bool IsExecutable(const std::string& path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
}

// `path`, or `path` without ".exe", whichever is an executable file.
std::string WithOrWithoutExe(const std::string& path) {
  if (IsExecutable(path)) return path;
  constexpr std::string_view kExe = ".exe";
  // Requiring more than four characters keeps a bare ".exe" from being stripped to an empty name.
  if (path.size() > kExe.size()) {
    std::string stem = path.substr(0, path.size() - kExe.size());
    std::string suffix = path.substr(stem.size());
    // The suffix is compared case-insensitively, so "child.EXE" falls back to "child".
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (suffix == kExe && IsExecutable(stem)) return stem;
  }
  return {};
}

}  // namespace

// The emptiness check runs after separator conversion. A name that contains a separator is taken
// as it stands and is never searched.
std::string ResolveProgram(std::string_view windows_path) {
  std::string path(windows_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty()) return {};
  if (path.find('/') != std::string::npos) return WithOrWithoutExe(path);
  // As on Windows, the program's own folder comes before the search path.
  std::error_code ec;
  // The running program's folder comes from the /proc/self/exe link. If the link cannot be read,
  // the search goes straight to PATH.
  const auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (std::string found = WithOrWithoutExe((own.parent_path() / path).string()); !found.empty()) {
      return found;
    }
  }
  const char* search = std::getenv("PATH");
  std::string_view dirs = search ? search : "";
  // Splits PATH at each ':'. For "/a::/b" the empty middle entry is skipped, so it never resolves
  // against the current folder.
  while (!dirs.empty()) {
    const std::size_t end = dirs.find(':');
    const std::string dir(dirs.substr(0, end));
    dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    if (dir.empty()) continue;
    if (std::string found = WithOrWithoutExe(dir + "/" + path); !found.empty()) return found;
  }
  return {};
}

std::uint32_t WaitForExit(int pid) {
  int status = 0;
  // waitpid is retried while a signal interrupts it. Any other failure, such as the child having
  // been reaped already, gives 0xFFFFFFFF.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0xFFFFFFFFu;
  }
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 0xFFFFFFFFu;
}

Win32Error StartProgram(const std::vector<std::string>& argv, const StartOptions& options,
                        StartedProcess* started) {
  if (argv.empty() || argv[0].empty()) return ERROR_INVALID_PARAMETER;
  const std::string program = ResolveProgram(argv[0]);
  if (program.empty()) return ERROR_FILE_NOT_FOUND;

  std::vector<char*> args;
  // posix_spawn takes non-const char pointers. The strings belong to argv and outlive the spawn
  // call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The name keeps its '=' so that an extra "PATH=..." replaces PATH but leaves PATHEXT
    // untouched.
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& extra : options.extra_environment) {
      if (extra.starts_with(name)) replaced = true;
    }
    if (!replaced) env_storage.emplace_back(entry);
  }
  // Extra entries come last, including the command-line entry StartProcess adds, so they override
  // whatever the parent inherited.
  for (const auto& extra : options.extra_environment) env_storage.push_back(extra);
  std::vector<char*> env;
  // env holds pointers into env_storage, which is not resized after this point, so the pointers
  // stay valid through posix_spawn.
  for (auto& e : env_storage) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.output_file.empty()) {
    // The file becomes descriptor 1. O_APPEND or O_TRUNC decides whether earlier content stays.
    posix_spawn_file_actions_addopen(&actions, 1, options.output_file.c_str(),
                                     O_WRONLY | O_CREAT |
                                         (options.append_output ? O_APPEND : O_TRUNC),
                                     0644);
    // Standard error is made a copy of descriptor 1, so both streams share one file offset and
    // interleave in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // Closes every descriptor from 3 upward in the child, including ones opened without O_CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // ENOENT maps to ERROR_FILE_NOT_FOUND. Every other spawn failure is reported as
  // ERROR_ACCESS_DENIED.
  if (rc != 0) return rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;

  StartedProcess result;
  result.pid = pid;
  if (options.wait) {
    result.exit_code = WaitForExit(pid);
  } else if (!options.caller_reaps) {
    // Nobody else waits for this child, so a detached thread collects its exit status.
    std::thread([pid] { WaitForExit(pid); }).detach();
  }
  if (started) *started = result;
  return ERROR_SUCCESS;
}

Win32Error StartProcess(std::string_view command_line, const StartOptions& options,
                        StartedProcess* started) {
  // A copy, so the caller's options are not changed by the added entry.
  StartOptions with_line = options;
  with_line.extra_environment.push_back(std::string(kCommandLineVariable) + "=" +
                                        std::string(command_line));
  return StartProgram(SplitCommandLine(command_line), with_line, started);
}

}  // namespace pelora::platform::process
