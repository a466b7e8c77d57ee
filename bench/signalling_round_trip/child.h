// A child process of this same program, with its standard input and output
// on pipes: the driver starts each server and each measured scenario in a
// process of its own, so that one's memory never shows in another's figure.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace signalling_bench {

class Child {
 public:
  // Runs /proc/self/exe with `args`; standard error is inherited.
  explicit Child(const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of its output without the newline; nothing at its end.
  std::optional<std::string> read_line();
  // Writes `line` and a newline to its input; false once it has gone.
  bool write_line(const std::string& line);
  // Closes its input (the servers stop then) and waits; the exit status.
  int finish();

 private:
  int pid_ = -1;
  int in_ = -1;   // its standard input
  int out_ = -1;  // its standard output
  std::string pending_;
};

}  // namespace signalling_bench
