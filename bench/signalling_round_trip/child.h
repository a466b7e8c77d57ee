// A child process of this same program, with its standard input and output
// on pipes: the driver starts each server and each measured scenario in a
// process of its own, so that one's memory never shows in another's figure.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace signalling_bench {

class Child : public pelora::tests::ChildProcess {
 public:
  // Runs /proc/self/exe with `args`.
  explicit Child(std::vector<std::string> args)
      : ChildProcess("/proc/self/exe", std::move(args)) {}
};

}  // namespace signalling_bench
