/*
 * Gives WebrtcError its text forms and turns the library's status codes and BOOL results into
 * Result<void>. display() and debug() look up a table by kind, except for Unknown, which puts its
 * wrapped error's text into the output.
 */
#include "webrtc/webrtc_error.h"

namespace webrtc {

WebrtcError WebrtcError::unknown(std::string inner_display, std::string inner_debug) {
  WebrtcError e(Unknown);
  // Copies of the error share one const text pair through the shared_ptr.
  e.inner_ = std::make_shared<const Inner>(Inner{std::move(inner_display), std::move(inner_debug)});
  return e;
}

std::string WebrtcError::display() const {
  // Indexed by Kind, so the order must follow the enum; the nine entries cover CreatePcFailed
  // through UnknownWebrtcError, and Unknown is handled before the lookup.
  static const char* texts[] = {"create peerconnection failed", "Invalid param",
                                "Invalid C string",             "Invalid handle",
                                "Invalid internal state",       "Invalid remote description",
                                "Invalid local description",    "Unknwon exception",
                                "Unknown error"};
  // An Unknown built from the kind alone has no inner, so it reads "Unknown error " with nothing
  // after the space.
  if (kind_ == Unknown) return "Unknown error " + (inner_ ? inner_->display : std::string());
  return texts[kind_];
}

std::string WebrtcError::debug() const {
  static const char* names[] = {"CreatePcFailed",        "InvalidParam",
                                "InvalidString",         "InvalidHandle",
                                "InvalidInternalState",  "InvalidRemoteDescription",
                                "InvalidLocalDescription", "UnknwonException",
                                "UnknownWebrtcError"};
  if (kind_ == Unknown) return "Unknown(" + (inner_ ? inner_->debug : std::string()) + ")";
  return names[kind_];
}

Result<void> from_status(uint32_t status) {
  // The codes follow their own order, not the enum's, so the function maps them case by case; for
  // example, 7 or any other unlisted value becomes UnknownWebrtcError.
  switch (status) {
    case 0: return {};
    case 1: return pelora::unexpected(WebrtcError(WebrtcError::InvalidHandle));
    case 2: return pelora::unexpected(WebrtcError(WebrtcError::InvalidInternalState));
    case 3: return pelora::unexpected(WebrtcError(WebrtcError::InvalidRemoteDescription));
    case 4: return pelora::unexpected(WebrtcError(WebrtcError::InvalidLocalDescription));
    case 5: return pelora::unexpected(WebrtcError(WebrtcError::InvalidParam));
    case 6: return pelora::unexpected(WebrtcError(WebrtcError::UnknwonException));
    default: return pelora::unexpected(WebrtcError(WebrtcError::UnknownWebrtcError));
  }
}

Result<void> from_bool(int32_t result) {
  // Any nonzero value counts as true, not just 1.
  if (result != 0) return {};
  return pelora::unexpected(WebrtcError(WebrtcError::InvalidInternalState));
}

}  // namespace webrtc
