/*
 * Reads one frame from a descriptor: a four-byte signed length in native byte order, then that
 * many body bytes. read_fully retries interrupted reads and falls short only at end of input or on
 * a read error. ReadFrame sorts the outcome into four kinds: input ended inside the header, a
 * length of zero or less, an oversize body drained and dropped, or the body cut at its first NUL.
 */
#include "resources/browser/ie_tab/nativeHost/tabDriver/frame_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace pelora::tab_driver {
namespace {

// Reads up to `size` bytes; fewer only at the end of input.
std::size_t read_fully(int descriptor, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(descriptor, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means end of input, and any other negative result also ends the loop.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

Frame ReadFrame(int descriptor) {
  std::int32_t length = 0;
  char header[4];
  if (read_fully(descriptor, header, sizeof header) != sizeof header) return {};
  std::memcpy(&length, header, sizeof length);  // native byte order, signed
  if (length <= 0) return Frame{Frame::Kind::kEmpty, {}};
  if (length > kMaxFrameLength) {
    // Draining in 64 KiB chunks keeps the stream aligned, so the next call starts at the next
    // header; it stops early if the input ends.
    std::vector<char> sink(64 * 1024);
    std::int64_t left = length;
    while (left > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, 64 * 1024));
      const std::size_t got = read_fully(descriptor, sink.data(), want);
      if (got == 0) break;
      left -= static_cast<std::int64_t>(got);
    }
    return Frame{Frame::Kind::kDiscarded, {}};
  }
  std::string body(static_cast<std::size_t>(length), '\0');
  body.resize(read_fully(descriptor, body.data(), body.size()));
  if (auto nul = body.find('\0'); nul != std::string::npos) body.resize(nul);
  return Frame{Frame::Kind::kBody, std::move(body)};
}

}  // namespace pelora::tab_driver
