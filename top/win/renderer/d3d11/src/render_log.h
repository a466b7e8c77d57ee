// Log records of the renderer name their source file as the records show it.
#pragma once

#include "top/orvo_sdk/src/log.h"
#include "top/orvo_sdk/src/win_error.h"

#define RENDER_LOG(level, ...) \
  ::orvo_sdk::log::Write(level, {kLogFile, __LINE__, __func__}, __VA_ARGS__)

namespace velto {

using orvo_sdk::log::kDetail;
using orvo_sdk::log::kError;
using orvo_sdk::log::kInfo;
using orvo_sdk::log::kWarning;

}  // namespace velto
