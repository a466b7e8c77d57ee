// LegacyTabDriver as a child process, driven through its standard input and output.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace pelora::tab_driver::testing {

class HostProcess {
 public:
  // Starts `program` with the given extra environment variables.
  HostProcess(const std::string& program,
              const std::vector<std::pair<std::string, std::string>>& env);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void Send(const std::string& body);  // one frame
  void SendLength(std::int32_t length);  // a bare length field
  void SendBytes(const std::string& bytes);
  void CloseInput();
  pid_t pid() const { return pid_; }

  // The next frame's body, or nullopt when none arrives in time (or the output ended).
  std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Frames until one contains `needle` (included), all of them.
  std::vector<std::string> ReadUntil(const std::string& needle,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The exit code, or nullopt when still running after `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  bool ReadExactly(char* data, std::size_t size, std::chrono::steady_clock::time_point deadline);
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace pelora::tab_driver::testing
