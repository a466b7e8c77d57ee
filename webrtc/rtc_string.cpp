/*
 * Holds a media-library string handle whose text has passed the UTF-8 check, freeing the handle in
 * the destructor of whichever RtcString holds it.
 */
#include "webrtc/rtc_string.h"

#include <cstring>

#include "platform/mova_rtc/mova_rtc.h"
#include "webrtc/utf8.h"

namespace webrtc {

Result<RtcString> RtcString::adopt(void* handle) {
  if (!handle) return pelora::unexpected(WebrtcError(WebrtcError::InvalidString));
  const char* text = ::c_str(handle);
  std::string_view view(text, std::strlen(text));
  // A returned error marks a fault; no RtcString takes the handle, so it is freed here.
  if (check_utf8(view)) {
    destroy_str(handle);
    return pelora::unexpected(WebrtcError(WebrtcError::InvalidString));
  }
  return RtcString(handle, text, view);
}

RtcString::RtcString(RtcString&& other) noexcept
    : handle_(other.handle_), c_str_(other.c_str_), text_(other.text_) {
  // Clearing the handle leaves the moved-from destructor nothing to free.
  other.handle_ = nullptr;
}

RtcString::~RtcString() {
  if (handle_) destroy_str(handle_);
}

}  // namespace webrtc
