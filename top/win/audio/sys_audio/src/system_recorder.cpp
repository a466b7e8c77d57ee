/*
 * Sets up and runs one process-loopback capture. Init fixes the format, and Activate requests an
 * audio client asynchronously, blocking until CompletionHandler signals. Activate then initialises
 * the client for event-driven shared-mode loopback and starts it, after which Init fetches the
 * capture client. Run waits on the stop and capture events and, for each capture event, drains
 * every queued packet to the listener. Set-up failures come back as error codes, including
 * exceptions caught in Init.
 */
#include "system_recorder.h"

#include "audio/audio_errors.h"
#include "audio/audio_log.h"
#include "fail_fast.h"
#include "platform/audio_devices/sync.h"

namespace audio {
namespace {

constexpr const char* kSystemRecorderLog = "top/win/audio/sys_audio/src/system_audio";
constexpr ad::REFERENCE_TIME kBufferDuration = 50'000'000;  // 5 s in 100 ns units
// If neither a capture event nor a stop arrives within this many milliseconds, Run ends, so a
// capture that falls silent finishes by itself.
constexpr ad::DWORD kCaptureTimeoutMs = 500;

// Only negative HRESULTs are failures; positive success codes such as S_FALSE count as success.
bool Failed(ad::HRESULT hr) { return hr < 0; }

std::error_code Errc(std::errc value) { return std::make_error_code(value); }

}  // namespace

CompletionHandler::CompletionHandler()
    : completed_(ad::CreateEventExW(nullptr, nullptr, 0, ad::EVENT_ALL_ACCESS)) {
  if (completed_ == 0) {
    throw std::system_error(Errc(std::errc::resource_unavailable_try_again),
                            "CreateEventExW");
  }
}

CompletionHandler::~CompletionHandler() {
  // Drops the reference kept from the last completion; TakeInterface hands callers their own
  // references.
  if (activated_) activated_->Release();
  FailFastUnless(ad::CloseHandle(completed_) != 0);
}

ad::HRESULT CompletionHandler::ActivateCompleted(
    ad::IActivateAudioInterfaceAsyncOperation* operation) {
  // A repeated completion releases the interface from the earlier one before overwriting it.
  if (activated_) std::exchange(activated_, nullptr)->Release();
  ad::HRESULT result = pelora::win::E_FAIL;
  // Reading the result and the activation itself can fail separately. If the read fails, result_
  // keeps E_FAIL, which Activate treats as a failure.
  ad::HRESULT hr = operation->GetActivateResult(&result, &activated_);
  if (Failed(hr)) {
    LogPrintf(kLogError, kSystemRecorderLog, __LINE__, "ActivateCompleted", "GetActivateResult failed (0x%lx)",
              static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
  } else {
    result_ = result;
    if (Failed(result)) {
      LogPrintf(kLogError, kSystemRecorderLog, __LINE__, "ActivateCompleted", "activate failed (0x%lx)",
                static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
    }
  }
  // The event is signalled on every path, failed or not, so Activate's infinite wait always ends
  // once the system calls back.
  FailFastUnless(ad::SetEvent(completed_) != 0);
  return pelora::win::S_OK;
}

ad::IUnknown* CompletionHandler::TakeInterface() {
  // AddRef before returning, so the caller's ComPtr owns one reference while activated_ keeps the
  // handler's own.
  if (activated_) activated_->AddRef();
  return activated_;
}

SystemRecorder::SystemRecorder(Listener* listener, std::uint32_t process_id, bool include)
    : capture_event_(ad::CreateEventA(nullptr, 0, 0, nullptr)),
      listener_(listener),
      process_id_(process_id != 0 ? process_id : ad::GetCurrentProcessId()),
      include_(include) {
  if (capture_event_ == 0) {
    throw std::system_error(Errc(std::errc::resource_unavailable_try_again), "CreateEventA");
  }
}

SystemRecorder::~SystemRecorder() {
  // The capture client is released before the audio client it came from. The event is closed last,
  // once no client can signal it.
  capture_client_.reset();
  audio_client_.reset();
  FailFastUnless(ad::CloseHandle(capture_event_) != 0);
}

void SystemRecorder::InitFormat() {
  // Fixed 48 kHz stereo 16-bit PCM. Block align 4 = 2 channels x 2 bytes, and the average rate
  // 192000 = 48000 x 4, which is why delivered packets are frames x 4 bytes.
  format_ = ad::WAVEFORMATEX{ad::WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  LogPrintf(kLogInfo, kSystemRecorderLog, __LINE__, "InitFormat", "format: ch:%d bps:%lu nbl:%d tag:%d",
            static_cast<int>(format_.nChannels),
            static_cast<unsigned long>(format_.nAvgBytesPerSec),
            static_cast<int>(format_.nBlockAlign), static_cast<int>(format_.wFormatTag));
}

std::error_code SystemRecorder::Init() {
  try {
    InitFormat();
    // Activate leaves audio_client_ initialised and already started when the capture client is
    // fetched. A GetService failure maps to kErrNoSuchDevice, while Activate's failures map to
    // kErrNotSupported.
    if (std::error_code ec = Activate()) return ec;
    if (Failed(audio_client_->GetService(ad::IAudioCaptureClient::kIid,
                                         capture_client_.put_void()))) {
      return MakeAudioError(kErrNoSuchDevice);
    }
    return {};
  } catch (const std::exception&) {
    return MakeAudioError(kErrOperationNotSupported);
  }
}

std::error_code SystemRecorder::Activate() {
  ad::AUDIOCLIENT_ACTIVATION_PARAMS params;
  params.ActivationType = ad::AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK;
  params.ProcessLoopbackParams.TargetProcessId = process_id_;
  params.ProcessLoopbackParams.ProcessLoopbackMode =
      include_ ? ad::PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE
               : ad::PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE;
  ad::PROPVARIANT value;
  value.vt = ad::VT_BLOB;
  value.blob.cbSize = sizeof params;
  // The blob only points at params on this frame, so params must stay alive until
  // ActivateAudioInterfaceAsync has read it.
  value.blob.pBlobData = reinterpret_cast<ad::BYTE*>(&params);

  // The handler is reference counted. The ComPtr holds the creation reference, which keeps the
  // handler alive at least until this function returns.
  ad::ComPtr<CompletionHandler> handler(new CompletionHandler);
  ad::ComPtr<ad::IActivateAudioInterfaceAsyncOperation> operation;
  ad::HRESULT hr = ad::ActivateAudioInterfaceAsync(ad::VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK,
                                                   ad::IAudioClient::kIid, &value, handler.get(),
                                                   operation.put());
  // Only an accepted call ever completes: waiting after any refusal would
  // never end.
  if (Failed(hr)) return MakeAudioError(kErrNotSupported);
  FailFastUnless(ad::WaitForSingleObject(handler->event(), ad::INFINITE) == ad::WAIT_OBJECT_0);
  // result() is read only after the event, and ActivateCompleted sets the event after writing
  // result_.
  if (Failed(handler->result())) return MakeAudioError(kErrNotSupported);
  ad::ComPtr<ad::IUnknown> activated(handler->TakeInterface());
  // activated is null when GetActivateResult itself failed, since TakeInterface then has nothing
  // to return.
  if (!activated ||
      Failed(activated->QueryInterface(ad::IAudioClient::kIid, audio_client_.put_void()))) {
    return MakeAudioError(kErrNotSupported);
  }
  if (Failed(audio_client_->Initialize(
          ad::AUDCLNT_SHAREMODE_SHARED,
          ad::AUDCLNT_STREAMFLAGS_LOOPBACK | ad::AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
          kBufferDuration, 0, &format_, nullptr))) {
    return MakeAudioError(kErrNotSupported);
  }
  FailFastUnless(ad::ResetEvent(capture_event_) != 0);
  if (Failed(audio_client_->SetEventHandle(capture_event_))) return MakeAudioError(kErrNotSupported);
  if (Failed(audio_client_->Start())) return MakeAudioError(kErrNotSupported);
  return {};
}

void SystemRecorder::Run(ad::HANDLE stop_event, const std::atomic<bool>* stop_requested) {
  const ad::HANDLE handles[] = {stop_event, capture_event_};
  while (!stop_requested->load()) {
    // Each signal of the capture event drains and loops. The stop event, a timeout or a failed
    // wait each end the loop, with the last two logged as warnings.
    const ad::DWORD result = ad::WaitForMultipleObjects(2, handles, 0, kCaptureTimeoutMs);
    if (result == ad::WAIT_OBJECT_0 + 1) {
      ForwardPacket();
      continue;
    }
    if (result == ad::WAIT_OBJECT_0) break;
    if (result == ad::WAIT_TIMEOUT) {
      LogFmt(kLogWarning, kSystemRecorderLog, __LINE__, "Run", "capture event timed out after 0.5 seconds");
    } else {
      LogFmt(kLogWarning, kSystemRecorderLog, __LINE__, "Run", "wait failed with result: {}", result);
    }
    break;
  }
  // The client is stopped on every exit from the loop. The recorder object remains until the next
  // capture or the runner's destructor resets it.
  audio_client_->Stop();
}

void SystemRecorder::ForwardPacket() {
  // A failing size or buffer call ends this drain; a buffer not obtained is
  // neither delivered nor released.
  ad::UINT32 next = 0;
  if (Failed(capture_client_->GetNextPacketSize(&next))) return;
  // Every packet queued behind one signal is drained; a next packet size of 0 ends the drain.
  while (next != 0) {
    ad::BYTE* data = nullptr;
    ad::UINT32 frames = 0;
    ad::DWORD flags = 0;
    ad::UINT64 qpc_position = 0;
    if (Failed(capture_client_->GetBuffer(&data, &frames, &flags, nullptr, &qpc_position))) return;
    // Silent buffers are still released below; only their delivery is skipped. The reserved field
    // is always passed as 0.
    if ((flags & ad::AUDCLNT_BUFFERFLAGS_SILENT) == 0 && listener_ != nullptr) {
      listener_->OnPacket(data, format_.nSamplesPerSec, format_.nChannels, frames, 0);
    }
    if (flags & ad::AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) {
      LogFmt(kLogInfo, kSystemRecorderLog, __LINE__, "ForwardPacket", "data discontinuity flag set");
    }
    if (flags & ad::AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) {
      LogFmt(kLogInfo, kSystemRecorderLog, __LINE__, "ForwardPacket", "timestamp error flag set");
    }
    // The release uses the frame count GetBuffer returned and comes after the listener returns, so
    // the data pointer stays valid for the whole of OnPacket.
    capture_client_->ReleaseBuffer(frames);
    if (Failed(capture_client_->GetNextPacketSize(&next))) return;
  }
}

}  // namespace audio
