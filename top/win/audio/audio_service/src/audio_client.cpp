/*
 * Picks a 16-bit PCM shared-mode format that the audio client accepts, trying rates in order and,
 * for each, stereo before mono. The first combination answered with S_OK is left in format.
 * Rejections are logged with any closest match the client offers. When none is accepted, ec is set
 * to not supported.
 */
#include "audio/audio_client.h"
#include "audio/audio_errors.h"

#include "audio/audio_log.h"
#include "platform/audio_devices/propvariant.h"

namespace audio {
namespace {
constexpr const char* kAudioClientLog = "top/win/audio/inc/audio/audio_client";
}

void GetClosestFormat(pelora::audio_devices::IAudioClient* client,
                      pelora::audio_devices::WAVEFORMATEX* format, std::error_code& ec) {
  namespace ad = pelora::audio_devices;
  static constexpr std::uint32_t kRates[] = {48000, 44100, 16000, 96000, 32000, 8000};
  static constexpr std::uint16_t kChannels[] = {2, 1};
  // Only the rate, channel, block and byte-rate fields are written; the caller's other fields go
  // to IsFormatSupported as they are. For 48000 Hz stereo, nBlockAlign is 4 and nAvgBytesPerSec is
  // 192000.
  format->wBitsPerSample = 16;
  for (std::uint32_t rate : kRates) {
    for (std::uint16_t channels : kChannels) {
      format->nChannels = channels;
      format->nSamplesPerSec = rate;
      format->nBlockAlign = static_cast<std::uint16_t>(2 * channels);
      format->nAvgBytesPerSec = format->nBlockAlign * rate;
      ad::WAVEFORMATEX* closest = nullptr;
      const ad::HRESULT hr =
          client->IsFormatSupported(ad::AUDCLNT_SHAREMODE_SHARED, format, &closest);
      if (hr == pelora::win::S_OK) {
        ad::CoTaskMemFree(closest);
        LogFmt(kLogDetail, kAudioClientLog, __LINE__, "GetClosestFormat",
               "VoE selected this rendering format:\n{}", *format);
        return;
      }
      // A closest match is only logged, never taken; the search moves on and the suggestion is
      // freed.
      if (closest != nullptr) {
        LogFmt(kLogInfo, kAudioClientLog, __LINE__, "GetClosestFormat",
               "nChannels={}, nSamplesPerSec={},  is not supported. Closest match: "
               "nChannels={}, nSamplesPerSec={}",
               channels, rate, closest->nChannels, closest->nSamplesPerSec);
        ad::CoTaskMemFree(closest);
      } else {
        LogFmt(kLogInfo, kAudioClientLog, __LINE__, "GetClosestFormat",
               "nChannels={}, nSamplesPerSec={} is not supported. No closest match.", channels,
               rate);
      }
    }
  }
  // format is left at the last pair tried, 8000 Hz mono.
  ec = MakeAudioError(kErrNotSupported);
}

}  // namespace audio
