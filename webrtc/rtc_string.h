// A text handed out by the media library, valid until its handle is freed.
#pragma once

#include <string_view>

#include "webrtc/webrtc_error.h"

namespace webrtc {

class RtcString {
 public:
  // Takes over a string handle: null or a text that is not UTF-8 gives
  // InvalidString (the handle is freed then).
  static Result<RtcString> adopt(void* handle);

  RtcString(RtcString&& other) noexcept;
  RtcString& operator=(RtcString&&) = delete;
  ~RtcString();

  std::string_view view() const { return text_; }
  const char* c_str() const { return c_str_; }
  size_t size_with_nul() const { return text_.size() + 1; }

 private:
  RtcString(void* handle, const char* c_str, std::string_view text)
      : handle_(handle), c_str_(c_str), text_(text) {}

  void* handle_;
  const char* c_str_;
  std::string_view text_;
};

}  // namespace webrtc
