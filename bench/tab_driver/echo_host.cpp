// The least a native-messaging host can do: read each frame from standard
// input and write it back unchanged.
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Loops until exactly size bytes have arrived, because read may return fewer. It returns false at
// end of input (0) or on error, and main treats that as the end of the session.
bool read_fully(char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(STDIN_FILENO, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Same loop for output: a partial write advances the pointer, and a zero or negative return gives
// false.
bool write_fully(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  std::string frame;
  for (;;) {
    char header[4];
    if (!read_fully(header, 4)) return 0;
    std::int32_t length = 0;
    std::memcpy(&length, header, 4);
    // A zero or negative length ends the host instead of echoing an empty frame.
    if (length <= 0) return 0;
    // The four header bytes stay at the front so the echo is the frame byte for byte; a length of
    // 27 gives a 31-byte frame.
    frame.assign(header, 4);
    frame.resize(4 + static_cast<std::size_t>(length));
    if (!read_fully(frame.data() + 4, static_cast<std::size_t>(length))) return 0;
    if (!write_fully(frame.data(), frame.size())) return 0;
  }
}
