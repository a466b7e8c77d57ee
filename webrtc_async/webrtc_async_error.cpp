/*
 * Formats I/O and media-library errors as text; WebrtcAsyncError forwards to whichever alternative
 * its variant holds, tagging I/O errors with a StdIoError prefix.
 */
#include "webrtc_async/webrtc_async_error.h"

#include <fmt/format.h>

#include <cstring>

namespace webrtc_async {

IoError IoError::from_os(int code) {
  return {Kind::Os, fmt::format("{} (os error {})", std::strerror(code), code)};
}

std::string IoError::debug() const {
  // Indexed by the enum's value, so entries must stay in the same order as Kind.
  static const char* kinds[] = {"Other", "InvalidInput", "Os"};
  // Doubled braces print literal braces.
  return fmt::format("Custom {{ kind: {}, error: \"{}\" }}", kinds[static_cast<int>(kind)], message);
}

std::string WebrtcAsyncError::display() const {
  return is_io() ? "StdIoError: " + io().display() : webrtc().display();
}

std::string WebrtcAsyncError::debug() const {
  return is_io() ? "StdIoError(" + io().debug() + ")" : "WebrtcError(" + webrtc().debug() + ")";
}

IoError send_failed() { return {IoError::Kind::Other, "Failed to send task to runner"}; }

}  // namespace webrtc_async
