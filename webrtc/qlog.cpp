/*
 * Sets the media library's log user id and refuses texts with a NUL byte, which c_str would cut
 * short; the copy supplies the terminator a string_view lacks.
 */
#include "webrtc/qlog.h"

#include <string>

#include "mlog/log.h"
#include "platform/mova_rtc/mova_rtc.h"

namespace mlog {

webrtc::Result<void> qlog_set_user_id(std::string_view user_id) {
  if (user_id.find('\0') != std::string_view::npos) {
    MLOG_ERROR("webrtc::qlog", "to_cstring({}) is failure", user_id);
    return pelora::unexpected(webrtc::WebrtcError(webrtc::WebrtcError::InvalidString));
  }
  std::string copy(user_id);
  ::qlog_set_user_id(copy.c_str());
  return {};
}

}  // namespace mlog
