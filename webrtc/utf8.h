// UTF-8 validation with the position and kind of the first fault.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace webrtc {

struct Utf8Error {
  size_t valid_up_to;
  std::optional<size_t> error_len;  // absent: the text ends inside a sequence

  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I".
  std::string display() const;
};

std::optional<Utf8Error> check_utf8(std::string_view bytes);

}  // namespace webrtc
