// The user id under which the media library ships the logs.
#pragma once

#include <string_view>

#include "webrtc/webrtc_error.h"

namespace mlog {

// A text with a NUL byte is not passed on: one Error line and InvalidString.
webrtc::Result<void> qlog_set_user_id(std::string_view user_id);

}  // namespace mlog
