// The logger's two calls into the media library's logging.
#pragma once

#include "mlog/log.h"

namespace mlog {

// The media library's own console output follows the logger's level
// (Debug and Trace are both its level 4).
void qlog_set_max_console_log_level(LevelFilter level);

// Ships a record of at least the forwarding level's severity as
// "[target:line] message".
void qlog_write_to_kesto(LevelFilter forwarding, const Record& record);

}  // namespace mlog
