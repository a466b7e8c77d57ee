// The small application frame the service program runs in: one static
// application object whose InitInstance does the program's work; the
// program ends when it returns false, with exit code 0.
#pragma once

#include <string_view>
#include <vector>

namespace pelora::update_service {

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // The frame's own part does nothing and succeeds.
  virtual bool InitInstance() { return true; }

  // The command line's arguments; args()[0] is the program.
  const std::vector<std::string_view>& args() const { return args_; }

  // Runs the application object with the process's arguments.
  static int Run(int argc, char** argv);

 private:
  std::vector<std::string_view> args_;
};

}  // namespace pelora::update_service
