// Appends the command line it was started with, as one line, to the file
// named by PUSVC_TEST_RECORD.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/process/command_line.h"

int main(int argc, char** argv) {
  const char* record = std::getenv("PUSVC_TEST_RECORD");
  if (record == nullptr) return 1;
  const std::string line = pelora::platform::process::OwnCommandLine(argc, argv) + "\n";
  const int fd = open(record, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return 1;
  const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return ok ? 0 : 1;
}
