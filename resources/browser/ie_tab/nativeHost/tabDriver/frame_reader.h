// Reading the length-prefixed frames of standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelora::tab_driver {

// Frames larger than this are read and thrown away.
inline constexpr std::int64_t kMaxFrameLength = 64 * 1024 * 1024;

struct Frame {
  enum class Kind {
    kEnd,        // the input ended (or ended inside the length)
    kEmpty,      // a length of 0 or less
    kDiscarded,  // longer than kMaxFrameLength, skipped
    kBody,
  };
  Kind kind = Kind::kEnd;
  // The body up to its first NUL byte; a body cut short by the end of the
  // input is what was read.
  std::string body;
};

Frame ReadFrame(int descriptor);

}  // namespace pelora::tab_driver
