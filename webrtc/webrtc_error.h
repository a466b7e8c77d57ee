// WebrtcError: the error of every call into the media library, with the
// mapping of the library's status codes and BOOL results.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/compat/expected.h"

namespace webrtc {

class WebrtcError {
 public:
  enum Kind : uint8_t {
    CreatePcFailed,
    InvalidParam,
    InvalidString,
    InvalidHandle,
    InvalidInternalState,
    InvalidRemoteDescription,
    InvalidLocalDescription,
    UnknwonException,
    UnknownWebrtcError,
    Unknown,  // carries another error
  };

  constexpr WebrtcError(Kind kind) : kind_(kind) {}  // NOLINT: used like an enumeration
  // `Unknown` around another error, given by its display and debug texts.
  static WebrtcError unknown(std::string inner_display, std::string inner_debug);

  constexpr Kind kind() const { return kind_; }
  std::string display() const;
  std::string debug() const;

  friend bool operator==(const WebrtcError& a, const WebrtcError& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Unknown || a.display() == b.display());
  }

 private:
  struct Inner {
    std::string display;
    std::string debug;
  };
  Kind kind_;
  std::shared_ptr<const Inner> inner_;
};

template <class T>
using Result = pelora::expected<T, WebrtcError>;

// Status 0 is success; 1 to 6 name an error; anything else is unknown.
Result<void> from_status(uint32_t status);
// A nonzero BOOL is success; 0 is an invalid internal state.
Result<void> from_bool(int32_t result);

}  // namespace webrtc
