// A child process with its standard input and output on pipes, read and
// written a line at a time; standard error is inherited.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelora::tests {

class ChildProcess {
 public:
  // Runs `program` with `args`; throws std::runtime_error when it cannot.
  ChildProcess(std::string program, std::vector<std::string> args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of its output without the newline; nothing at its end.
  std::optional<std::string> read_line();
  // Writes `line` and a newline to its input; false once it has gone.
  bool write_line(const std::string& line);
  // Closes its input and waits; the exit status (128 + signal if killed).
  int finish();

 private:
  int pid_ = -1;
  int in_ = -1;   // its standard input
  int out_ = -1;  // its standard output
  std::string pending_;
};

}  // namespace pelora::tests
