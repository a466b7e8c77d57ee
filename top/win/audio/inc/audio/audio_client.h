// Format negotiation of a shared-mode audio client, and the formatter of a
// wave format's fields.
#pragma once

#include <fmt/format.h>

#include <system_error>

#include "platform/audio_devices/audio_client.h"

namespace audio {

// Tries 16-bit PCM at 48000, 44100, 16000, 96000, 32000 and 8000 Hz, two
// channels then one, and keeps the first pair the client accepts outright
// (S_OK) in `format`; 129 (not supported, generic category) when none is.
void GetClosestFormat(pelora::audio_devices::IAudioClient* client,
                      pelora::audio_devices::WAVEFORMATEX* format, std::error_code& ec);

struct WaveFormatFormatter {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class FormatContext>
  auto format(const pelora::audio_devices::WAVEFORMATEX& f, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(),
                          "wFormatTag         : {:#X} ({})\n"
                          "nChannels          : {}\n"
                          "nSamplesPerSec     : {}\n"
                          "nAvgBytesPerSec    : {}\n"
                          "nBlockAlign        : {}\n"
                          "wBitsPerSample     : {}\n"
                          "cbSize             : {}",
                          f.wFormatTag, f.wFormatTag, f.nChannels, f.nSamplesPerSec,
                          f.nAvgBytesPerSec, f.nBlockAlign, f.wBitsPerSample, f.cbSize);
  }
};

}  // namespace audio

template <>
struct fmt::formatter<pelora::audio_devices::WAVEFORMATEX> : audio::WaveFormatFormatter {};
