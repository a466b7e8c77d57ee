/*
 * Runs the host program as a child with pipes on its standard input and output, and speaks its
 * framing: a 4-byte length in host byte order, then the body. Send and Read handle one frame each,
 * and ReadUntil collects frames until one contains a given text. WaitExit reaps the child and
 * caches its exit code. The destructor uses that cache to decide whether the child still has to be
 * killed. A read gives the header and the body one shared deadline.
 */
#include "resources/browser/ie_tab/nativeHost/tabDriver/tests/host_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pelora::tab_driver::testing {

HostProcess::HostProcess(const std::string& program,
                         const std::vector<std::pair<std::string, std::string>>& env) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  // A write to a child that has exited then fails with an error instead of killing the test
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    // Set only in the child, after fork, so the test's own environment is unchanged.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
}

HostProcess::~HostProcess() {
  // Closing input first lets a host without a driver see the end of its input and exit by itself.
  if (to_child_ >= 0) ::close(to_child_);
  if (!exit_code_ && pid_ > 0) {
    // A zero timeout checks only once; a child that has not exited is killed and reaped.
    if (!WaitExit(std::chrono::milliseconds(0))) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  if (from_child_ >= 0) ::close(from_child_);
}

void HostProcess::SendBytes(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(to_child_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // An error ends the send silently, leaving the rest unsent.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void HostProcess::SendLength(std::int32_t length) {
  std::string header(4, '\0');
  // Copied in native byte order, the same order WriteFramedMessage uses.
  std::memcpy(header.data(), &length, 4);
  SendBytes(header);
}

void HostProcess::Send(const std::string& body) {
  SendLength(static_cast<std::int32_t>(body.size()));
  SendBytes(body);
}

void HostProcess::CloseInput() {
  ::close(to_child_);
  // Marked closed so the destructor does not close it again.
  to_child_ = -1;
}

bool HostProcess::ReadExactly(char* data, std::size_t size,
                              std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed before every poll, so header and body share one deadline.
    if (left.count() < 0) return false;
    pollfd p{from_child_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::read(from_child_, data + done, size - done);
    // End of file or a read error ends the read as a failure.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> HostProcess::Read(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint32_t length = 0;
  if (!ReadExactly(reinterpret_cast<char*>(&length), 4, deadline)) return std::nullopt;
  std::string body(length, '\0');
  if (!ReadExactly(body.data(), length, deadline)) return std::nullopt;
  return body;
}

std::vector<std::string> HostProcess::ReadUntil(const std::string& needle,
                                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> frames;
  // Each Read gets only the time that remains. The loop stops on a timeout or end of file,
  // returning the frames read so far, or after the frame containing needle, which is included.
  while (auto frame = Read(std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now()))) {
    frames.push_back(*frame);
    if (frame->find(needle) != std::string::npos) break;
  }
  return frames;
}

std::optional<int> HostProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Death by a signal is encoded as 128 plus the signal, so SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Polls every 5 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace pelora::tab_driver::testing
