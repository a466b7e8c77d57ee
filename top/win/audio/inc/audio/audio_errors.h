// Failures of the audio captures, with the values callers compare: the
// Windows C runtime's numbers for these conditions, in the generic category
// (Linux numbers them differently, and not_supported and
// operation_not_supported alike).
#pragma once

#include <system_error>

namespace audio {

inline constexpr int kErrNoSuchDevice = 19;
inline constexpr int kErrNotSupported = 129;
inline constexpr int kErrOperationNotSupported = 130;
inline constexpr int kErrStateNotRecoverable = 127;

inline std::error_code MakeAudioError(int value) { return {value, std::generic_category()}; }

}  // namespace audio
