/*
 * Runs a shared-mode, event-driven capture stream on one endpoint and hands its audio to a
 * CaptureSink in 10 ms blocks. Init must succeed before Run. Init opens the endpoint, fixes the
 * stream format through InitFormat, registers capture_event_, sizes packet_buffer_ and starts the
 * stream. Run, on a worker thread, waits on the stop event and capture_event_ and calls
 * ForwardPacket for each capture signal. ForwardPacket appends each packet behind the frames
 * already held, delivers every whole 10 ms block from the front, and keeps the remainder for the
 * next packet.
 */
#include "base_mic.h"

#include <algorithm>
#include <cstring>

#include "audio/audio_client.h"
#include "audio/audio_errors.h"
#include "audio/audio_log.h"
#include "platform/audio_devices/sync.h"
#include "top/orvo_sdk/src/win_error.h"

namespace audio {
namespace {

constexpr const char* kBaseMicLog = "top/win/audio/audio_service/src/input_device/base_mic";
// If neither event fires within this many milliseconds, Run logs a timeout and stops capturing.
constexpr ad::DWORD kCaptureTimeoutMs = 500;

}  // namespace

// CreateEventA with bManualReset 0 and bInitialState 0 makes an auto-reset event that starts
// unsignalled. Each successful wait consumes one signal.
MicRecorder::MicRecorder(std::u16string endpoint_id, CaptureSink* sink)
    : capture_event_(ad::CreateEventA(nullptr, 0, 0, nullptr)),
      endpoint_id_(std::move(endpoint_id)),
      sink_(sink) {}

// Releases the capture client before the audio client it came from, and the endpoint before the
// enumerator. The handle is closed last, and only when CreateEventA did not return null.
MicRecorder::~MicRecorder() {
  capture_client_.reset();
  audio_client_.reset();
  volume_.reset();
  endpoint_ = AudioDevice();
  enumerator_.reset();
  if (capture_event_ != 0) ad::CloseHandle(capture_event_);
}

std::error_code MicRecorder::Init() {
  std::error_code ec;
  enumerator_ = AudioDeviceEnum::Make(ec);
  if (ec) return ec;
  // With no id given, the enumerator picks the default capture endpoint. Otherwise the id is
  // looked up directly, and an unknown id fails with its HRESULT.
  if (endpoint_id_.empty()) {
    endpoint_ = enumerator_->GetDefaultCapture(ec);
    if (ec) return ec;
  } else {
    ad::ComPtr<ad::IMMDevice> device;
    if (ad::HRESULT hr = enumerator_->enumerator()->GetDevice(endpoint_id_.c_str(), device.put());
        hr < 0) {
      return WinError(hr);
    }
    endpoint_ = AudioDevice(std::move(device));
  }
  // This pointer is borrowed from endpoint_, which keeps the device alive.
  ad::IMMDevice* device = endpoint_.endpoint();
  if (ad::HRESULT hr = device->Activate(ad::IAudioEndpointVolume::kIid, ad::CLSCTX_ALL, nullptr,
                                        volume_.put_void());
      hr < 0) {
    return WinError(hr);
  }
  if (ad::HRESULT hr = device->Activate(ad::IAudioClient::kIid, ad::CLSCTX_ALL, nullptr,
                                        audio_client_.put_void());
      hr < 0) {
    return WinError(hr);
  }
  // InitFormat must run after audio_client_ is activated, because it queries that client.
  // Initialize below then uses the format_ that InitFormat chose.
  if (std::error_code format_error = InitFormat()) return format_error;
  // NOPERSIST keeps this stream's volume and mute changes from being saved. EVENTCALLBACK makes
  // the engine signal the handle registered next instead of requiring polling.
  if (ad::HRESULT hr = audio_client_->Initialize(
          ad::AUDCLNT_SHAREMODE_SHARED,
          ad::AUDCLNT_STREAMFLAGS_EVENTCALLBACK | ad::AUDCLNT_STREAMFLAGS_NOPERSIST, 0, 0,
          &format_.Format, nullptr);
      hr < 0) {
    return WinError(hr);
  }
  // Clears any leftover signal before the handle is registered, so the first wakeup in Run
  // reflects real captured data.
  ad::ResetEvent(capture_event_);
  if (ad::HRESULT hr = audio_client_->SetEventHandle(capture_event_); hr < 0) return WinError(hr);
  // The sink learns the negotiated channel count and rate before any block reaches it.
  sink_->SetChannels(static_cast<int>(channels_));
  sink_->SetSampleRate(static_cast<int>(sample_rate_));
  if (ad::HRESULT hr =
          audio_client_->GetService(ad::IAudioCaptureClient::kIid, capture_client_.put_void());
      hr < 0) {
    return WinError(hr);
  }
  ad::UINT32 buffer_frames = 0;
  if (ad::HRESULT hr = audio_client_->GetBufferSize(&buffer_frames); hr < 0) return WinError(hr);
  // Sized in bytes for one engine buffer. For example, 480 frames of 4-byte frames (16-bit stereo)
  // gives 1920 bytes.
  packet_buffer_.assign(std::size_t{buffer_frames} * frame_size_, 0);
  // The stream starts last, so capture events only begin once every member Run and ForwardPacket
  // rely on is set.
  if (ad::HRESULT hr = audio_client_->Start(); hr < 0) return WinError(hr);
  return {};
}

std::error_code MicRecorder::InitFormat() {
  ad::WAVEFORMATEX* mix = nullptr;
  // The mix format is only logged, never used. CoTaskMemFree below also accepts the null it holds
  // when GetMixFormat fails.
  if (audio_client_->GetMixFormat(&mix) >= 0 && mix != nullptr) {
    LogFmt(kLogDetail, kBaseMicLog, __LINE__, "InitFormat",
           "Audio Engine's current capturing mix format:");
    LogFmt(kLogDetail, kBaseMicLog, __LINE__, "InitFormat", "wFormatTag     : {:#04X} ({})",
           mix->wFormatTag, mix->wFormatTag);
    LogFmt(kLogDetail, kBaseMicLog, __LINE__, "InitFormat", "nChannels      : {}", mix->nChannels);
    LogFmt(kLogDetail, kBaseMicLog, __LINE__, "InitFormat", "nSamplesPerSec : {}", mix->nSamplesPerSec);
    LogFmt(kLogDetail, kBaseMicLog, __LINE__, "InitFormat", "nAvgBytesPerSec: {}", mix->nAvgBytesPerSec);
    LogFmt(kLogDetail, kBaseMicLog, __LINE__, "InitFormat", "nBlockAlign    : {}", mix->nBlockAlign);
    LogFmt(kLogDetail, kBaseMicLog, __LINE__, "InitFormat", "wBitsPerSample : {}", mix->wBitsPerSample);
    LogFmt(kLogDetail, kBaseMicLog, __LINE__, "InitFormat", "cbSize         : {}", mix->cbSize);
  }
  ad::CoTaskMemFree(mix);

  format_ = ad::WAVEFORMATEXTENSIBLE{};
  format_.Format.wFormatTag = ad::WAVE_FORMAT_EXTENSIBLE;
  // 22 is the number of extension bytes WAVEFORMATEXTENSIBLE adds after WAVEFORMATEX.
  format_.Format.cbSize = 22;
  format_.Samples.wValidBitsPerSample = 16;
  format_.dwChannelMask = 0;
  format_.SubFormat = ad::KSDATAFORMAT_SUBTYPE_PCM;
  std::error_code ec;
  GetClosestFormat(audio_client_.get(), &format_.Format, ec);
  if (ec) return ec;
  // These values are derived from the format GetClosestFormat settled on. At 48000 Hz,
  // frames_per_10ms_ is 480. At 22050 Hz, integer division gives 220, truncating 220.5.
  frame_size_ = format_.Format.nBlockAlign;
  sample_rate_ = format_.Format.nSamplesPerSec;
  frames_per_10ms_ = sample_rate_ / 100;
  channels_ = format_.Format.nChannels;
  return {};
}

void MicRecorder::Run(ad::HANDLE stop_event, const std::atomic<bool>* stop_requested) {
  // The order of the handles matters. Index 0 is the stop event and index 1 is the capture event.
  // When both are signalled, the wait reports the lower index, so stopping wins.
  const ad::HANDLE handles[] = {stop_event, capture_event_};
  // The flag is checked on every turn of the loop, in addition to the stop event.
  while (!stop_requested->load()) {
    const ad::DWORD result = ad::WaitForMultipleObjects(2, handles, 0, kCaptureTimeoutMs);
    if (result == ad::WAIT_OBJECT_0 + 1) {
      // An empty buffer counts as success and keeps the loop going. Any error from ForwardPacket
      // breaks out to the "ended pre-maturely" log below.
      if (ForwardPacket()) break;
      continue;
    }
    if (result == ad::WAIT_OBJECT_0) {
      LogFmt(kLogInfo, kBaseMicLog, __LINE__, "Run", "Capturing thread is now terminated properly");
      // Only the stop event leaves without the premature-end log.
      return;
    }
    if (result == ad::WAIT_TIMEOUT) {
      LogFmt(kLogWarning, kBaseMicLog, __LINE__, "Run", "capture event timed out after 0.5 seconds");
    } else {
      LogFmt(kLogWarning, kBaseMicLog, __LINE__, "Run", "Unknown wait termination on capture side");
    }
    break;
  }
  LogFmt(kLogError, kBaseMicLog, __LINE__, "Run", "Capturing thread has ended pre-maturely");
}

std::error_code MicRecorder::ForwardPacket() {
  ad::BYTE* data = nullptr;
  ad::UINT32 frames = 0;
  ad::DWORD flags = 0;
  ad::UINT64 qpc_position = 0;
  const ad::HRESULT hr = capture_client_->GetBuffer(&data, &frames, &flags, nullptr, &qpc_position);
  // AUDCLNT_S_BUFFER_EMPTY is a success code, so it has to be tested before the hr < 0 check. With
  // no buffer taken, there is nothing to release.
  if (hr == ad::AUDCLNT_S_BUFFER_EMPTY) return {};
  if (hr < 0) {
    std::error_code ec = WinError(hr);
    LogFmt(kLogError, kBaseMicLog, __LINE__, "ForwardPacket",
           "IAudioCaptureClient::GetBuffer returned AUDCLNT_E_BUFFER_ERROR, {}", ec);
    return ec;
  }
  // The buffer holds the stream's buffer size; packets left over from the
  // last block plus a large packet may need more, so it grows to fit.
  const std::uint64_t fill = std::uint64_t{frames_held_} * frame_size_;
  const std::uint64_t bytes = std::uint64_t{frames} * frame_size_;
  // Example: with 300 frames held, a 480-frame packet and 4-byte frames, fill is 1200 bytes and
  // the packet adds 1920, so the buffer grows to 3120 bytes if it is smaller than that.
  if (fill + bytes > packet_buffer_.size()) packet_buffer_.resize(fill + bytes, 0);
  std::uint8_t* at = packet_buffer_.data() + fill;
  // When the silent flag is set, or no data pointer came back, zeros of the packet's length are
  // stored so the block timing stays intact.
  if ((flags & ad::AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
    LogFmt(kLogWarning, kBaseMicLog, __LINE__, "ForwardPacket", "AUDCLNT_BUFFERFLAGS_SILENT");
    std::memset(at, 0, bytes);
  } else if (data == nullptr) {
    std::memset(at, 0, bytes);
  } else {
    std::memcpy(at, data, bytes);
  }
  std::error_code result;
  // A failed ReleaseBuffer is remembered and returned, but the copied frames are still counted and
  // delivered.
  if (ad::HRESULT released = capture_client_->ReleaseBuffer(frames); released < 0) {
    result = WinError(released);
  }
  frames_held_ += frames;
  // The nonzero guard keeps the loop from spinning when the rate gave 0 frames per block. Example:
  // 300 held plus 480 new gives 780. One 480-frame block is delivered and the remaining 300 move
  // to the front.
  while (frames_per_10ms_ != 0 && frames_held_ >= frames_per_10ms_) {
    // The sink receives a pointer into packet_buffer_. That pointer is valid only until the next
    // memmove or resize.
    sink_->SetBlock(packet_buffer_.data(), frames_per_10ms_, 0);
    sink_->Deliver();
    // If either client is null after Deliver, the stream cannot continue. The error returned here
    // makes Run stop.
    if (!capture_client_ || !audio_client_) {
      LogFmt(kLogError, kBaseMicLog, __LINE__, "ForwardPacket",
             "input state has been modified during unlocked period");
      return MakeAudioError(kErrStateNotRecoverable);
    }
    const std::size_t block = std::size_t{frames_per_10ms_} * frame_size_;
    const std::size_t held = std::size_t{frames_held_} * frame_size_;
    // memmove is needed because the source and destination ranges overlap.
    std::memmove(packet_buffer_.data(), packet_buffer_.data() + block, held - block);
    frames_held_ -= frames_per_10ms_;
  }
  return result;
}

}  // namespace audio
