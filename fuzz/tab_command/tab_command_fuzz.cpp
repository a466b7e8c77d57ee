// Feeds arbitrary bytes to the tab host as the browser's standard input would
// carry them: length-prefixed frames read by the frame reader, each body
// parsed as a command. Neither may crash, hang or throw, whatever the JSON.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "resources/browser/ie_tab/nativeHost/tabDriver/frame_reader.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_protocol.h"

namespace {

using namespace pelora::tab_driver;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int input = ::memfd_create("frames", 0);
  check(input >= 0);
  check(::ftruncate(input, 0) == 0);
  check(::pwrite(input, data, size, 0) == static_cast<ssize_t>(size));
  check(::lseek(input, 0, SEEK_SET) == 0);
  for (;;) {
    const Frame frame = ReadFrame(input);
    if (frame.kind == Frame::Kind::kEnd) break;
    check(frame.body.size() <= size && frame.body.find('\0') == std::string::npos);
    if (frame.kind != Frame::Kind::kBody) continue;
    TabCommand command;
    // Nothing may escape: an exception here ends the host.
    if (!ParseTabCommand(frame.body, command)) continue;
    (void)CallIdNumber(command.callId);
  }
  // Every frame is read to its end, a cut one to the end of the input.
  check(::lseek(input, 0, SEEK_CUR) == static_cast<off_t>(size));
  return 0;
}
