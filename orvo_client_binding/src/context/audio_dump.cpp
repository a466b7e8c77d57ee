// The audio-dump exports.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "orvo_client_binding/src/context/device_call.h"
#include "webrtc/utf8.h"

using namespace orvo_client_binding::device;

extern "C" {

// The folder is checked in this order: null gives 5, a length above 4294967295 bytes gives 7, and
// bad UTF-8 gives 6. Only then does run block the calling thread on the library's step.
ORVO_SDK_API ErrorCodeRs orvo_sdk_set_audio_dump_dir(const char* dir) noexcept {
  return call(__func__, [&](orvo_client_binding::SdkContext& c) -> ErrorCodeRs {
    if (!dir) return ErrorCodeRs_StringIsNull;
    const std::size_t len = std::strlen(dir);
    // The library takes a 32-bit count; a longer folder is refused, not cut.
    if (len > std::numeric_limits<uint32_t>::max()) return ErrorCodeRs_InvalidParameter;
    std::string folder(dir, len);  // the caller's bytes are not read again
    if (webrtc::check_utf8(folder)) return ErrorCodeRs_InvalidUTF8Str;
    return run(kAudioDumpTarget, c, c.pc_context().set_audio_dump_dir(std::move(folder)));
  });
}

// The four dump controls share act and take no argument, so they fail only on a worker thread
// (40), a missing or poisoned context (3 or 40), or the library's own error as mapped by
// from_webrtc_async_error.
ORVO_SDK_API ErrorCodeRs orvo_sdk_start_audio_dump(void) noexcept {
  return act(__func__, kAudioDumpTarget, [](const Pc& pc) { return pc.start_audio_dump(); });
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_pause_audio_dump(void) noexcept {
  return act(__func__, kAudioDumpTarget, [](const Pc& pc) { return pc.pause_audio_dump(); });
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_resume_audio_dump(void) noexcept {
  return act(__func__, kAudioDumpTarget, [](const Pc& pc) { return pc.resume_audio_dump(); });
}

ORVO_SDK_API ErrorCodeRs orvo_sdk_stop_audio_dump(void) noexcept {
  return act(__func__, kAudioDumpTarget, [](const Pc& pc) { return pc.stop_audio_dump(); });
}

}  // extern "C"
