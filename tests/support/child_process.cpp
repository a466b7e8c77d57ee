/*
 * Runs a program with its standard input and output on two pipes and talks to it one line at a
 * time. Output is buffered in pending_ between reads. finish() closes the input end, then reaps
 * the child, and the destructor calls it when the child has not yet been reaped.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace pelora::tests {

ChildProcess::ChildProcess(std::string program, std::vector<std::string> args) {
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps these pipe ends out of any later exec; the dup2 actions below give the child
  // copies on fds 0 and 1 that have no close-on-exec flag.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // argv[0] is the program itself; the pointers point into `program` and `args`, which outlive the
  // posix_spawn call.
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The parent keeps only the write end of the child's input and the read end of its output;
  // closing the child's ends lets a read report end-of-file once the child exits.
  in_ = to_child[1];
  out_ = from_child[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("posix_spawn failed");
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) finish();
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> ChildProcess::read_line() {
  for (;;) {
    // Whole lines already buffered come first; anything after the last newline waits in pending_
    // for more data.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // On end-of-file or a read error, a trailing part without a newline stays in pending_ and is
    // not returned.
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::write_line(const std::string& line) {
  const std::string data = line + "\n";
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int ChildProcess::finish() {
  // Closing the input first lets a child that reads until end-of-file exit, so the waitpid below
  // can return.
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // A child killed by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pelora::tests
