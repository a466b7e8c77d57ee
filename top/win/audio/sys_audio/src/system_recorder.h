// The process-loopback capture client: format, activation, capture loop and
// packet drain, run on the capture thread.
#pragma once

#include "audio/audio_worker.h"
#include "platform/audio_devices/audio_client.h"
#include "platform/audio_devices/com_ptr.h"

#include <cstdint>

namespace audio {

namespace ad = pelora::audio_devices;

// Called on the system's thread when the activation completes; callable
// from any thread.
class CompletionHandler final
    : public pelora::com::Object<ad::IActivateAudioInterfaceCompletionHandler, ad::IAgileObject,
                                 ad::IMarshal> {
 public:
  // Throws std::system_error when its event cannot be made.
  CompletionHandler();
  ad::HRESULT ActivateCompleted(ad::IActivateAudioInterfaceAsyncOperation* operation) override;

  ad::HANDLE event() const { return completed_; }
  ad::HRESULT result() const { return result_; }
  // A new reference to the activated interface, null when none.
  ad::IUnknown* TakeInterface();

 private:
  ~CompletionHandler() override;
  ad::IUnknown* activated_ = nullptr;
  ad::HRESULT result_ = pelora::win::E_FAIL;
  ad::HANDLE completed_ = 0;
};

class SystemRecorder final : public AudioWorkerInterface {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnPacket(const void* data, std::uint32_t sample_rate, std::uint32_t channels,
                          std::uint32_t frames, std::uint64_t reserved) = 0;
  };

  // A target process id of 0 means this process. Throws std::system_error
  // when the capture event cannot be made.
  SystemRecorder(Listener* listener, std::uint32_t process_id, bool include);
  ~SystemRecorder() override;

  std::error_code Init() override;
  void Run(ad::HANDLE stop_event, const std::atomic<bool>* stop_requested) override;

 private:
  void InitFormat();
  std::error_code Activate();
  void ForwardPacket();

  ad::ComPtr<ad::IAudioClient> audio_client_;
  ad::ComPtr<ad::IAudioCaptureClient> capture_client_;
  ad::HANDLE capture_event_ = 0;
  Listener* listener_;
  std::uint32_t process_id_;
  bool include_;
  ad::WAVEFORMATEX format_;
};

}  // namespace audio
