// Model of the process-loopback capture client.
#include "platform/audio_devices/audio_client.h"
#include "platform/audio_devices/audio_test_control.h"
#include "platform/audio_devices/model_faults.h"
#include "platform/audio_devices/sync.h"
#include "platform/windows/windows.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace pelora::audio_devices {
namespace {

// State shared by every audio client, capture service and activation, all behind one mutex; when
// both are needed, a client's own mutex is taken first and this one second.
struct Model {
  std::mutex mutex;
  test::CaptureScript script;
  std::map<std::string, HRESULT> faults;
  std::vector<test::Activation> activations;
  std::vector<std::string> calls;
  std::vector<std::string> misuse;
  int live_clients = 0;
  int queued = 0;
};

Model& model() {
  static Model* m = new Model;  // used by delivery threads until the process ends
  return *m;
}

}  // namespace

// S_OK unless FailCall set a failure for this call name; the failure stays until FailCall clears
// it with S_OK.
HRESULT detail::InjectedFault(const char* call) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto it = m.faults.find(call);
  return it == m.faults.end() ? win::S_OK : it->second;
}

namespace {

HRESULT fault(const char* call) { return detail::InjectedFault(call); }

void record(std::string line) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.calls.push_back(std::move(line));
}

void misuse(std::string line) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.misuse.push_back(std::move(line));
}

class AudioClient;

// Holds a reference on its AudioClient for its whole life and forwards every call to it, so the
// client's queue outlives the service.
class CaptureClient final : public com::Object<IAudioCaptureClient> {
 public:
  explicit CaptureClient(AudioClient* client);
  HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position,
                    UINT64* qpc_position) override;
  HRESULT ReleaseBuffer(UINT32 frames) override;
  HRESULT GetNextPacketSize(UINT32* frames) override;

 private:
  ~CaptureClient() override;
  AudioClient* client_;
};

class AudioClient final : public com::Object<IAudioClient> {
 public:
  // Without an endpoint: the process-loopback client, which takes 16-bit PCM
  // of any layout.
  explicit AudioClient(std::optional<test::Endpoint> endpoint = std::nullopt)
      : endpoint_(std::move(endpoint)) {
    std::lock_guard lock(model().mutex);
    ++model().live_clients;
  }

  HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD stream_flags, REFERENCE_TIME duration,
                     REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                     const GUID*) override {
    if (format == nullptr) return E_POINTER;
    // Recorded before the fault and format checks, so a refused Initialize still shows in Calls().
    record(fmt::format("Initialize {} {:#x} {} {} {}/{}/{}/{}", static_cast<int>(mode),
                       stream_flags, duration, periodicity, format->wFormatTag, format->nChannels,
                       format->nSamplesPerSec, format->wBitsPerSample));
    if (HRESULT hr = fault("Initialize"); hr != win::S_OK) return hr;
    // The format is checked before the initialized flag, so a second Initialize with an
    // unacceptable format reports AUDCLNT_E_UNSUPPORTED_FORMAT rather than
    // AUDCLNT_E_ALREADY_INITIALIZED.
    if (!Accepts(*format)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    std::lock_guard lock(mutex_);
    if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
    initialized_ = true;
    format_ = *format;
    duration_ = duration;
    return win::S_OK;
  }

  HRESULT GetMixFormat(WAVEFORMATEX** format) override {
    if (format == nullptr) return E_POINTER;
    *format = nullptr;
    if (HRESULT hr = fault("GetMixFormat"); hr != win::S_OK) return hr;
    // Without an endpoint, plain 16-bit stereo PCM at 48000 Hz: block align 4, 192000 bytes a
    // second.
    const WAVEFORMATEX mix =
        endpoint_ ? endpoint_->mix_format : WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    *format = NewFormat(mix);
    return win::S_OK;
  }

  HRESULT IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX* format,
                            WAVEFORMATEX** closest) override {
    if (format == nullptr) return E_POINTER;
    if (closest) *closest = nullptr;
    record(fmt::format("IsFormatSupported {}/{}", format->nChannels, format->nSamplesPerSec));
    if (HRESULT hr = fault("IsFormatSupported"); hr != win::S_OK) return hr;
    if (Accepts(*format)) return win::S_OK;
    // A closest match is made only for an endpoint client whose endpoint names one and a caller
    // that gave somewhere to put it.
    if (!endpoint_ || !endpoint_->closest || closest == nullptr) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    // The match keeps the request's tag and bits and takes the endpoint's channels and rate: a
    // 16-bit request against closest (2, 48000) gives block align 2 * 16 / 8 = 4 and 192000 bytes
    // a second.
    WAVEFORMATEX match = *format;
    match.nChannels = endpoint_->closest->first;
    match.nSamplesPerSec = endpoint_->closest->second;
    match.nBlockAlign = static_cast<std::uint16_t>(match.nChannels * match.wBitsPerSample / 8);
    match.nAvgBytesPerSec = match.nBlockAlign * match.nSamplesPerSec;
    *closest = NewFormat(match);
    return win::S_FALSE;
  }

  HRESULT GetBufferSize(UINT32* frames) override {
    if (frames == nullptr) return E_POINTER;
    if (HRESULT hr = fault("GetBufferSize"); hr != win::S_OK) return hr;
    std::lock_guard lock(mutex_);
    // The loopback client's size follows the requested duration in 100-nanosecond units: 48000 Hz
    // with duration 200000 gives 48000 * 200000 / 10,000,000 = 960 frames; an endpoint client
    // reports its buffer_frames.
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = endpoint_ ? endpoint_->buffer_frames
                        : static_cast<UINT32>(format_.nSamplesPerSec * duration_ / 10'000'000);
    return win::S_OK;
  }

  HRESULT Start() override {
    record("Start");
    if (HRESULT hr = fault("Start"); hr != win::S_OK) return hr;
    std::lock_guard lock(mutex_);
    // Checks run in this order, so Start before SetEventHandle fails with
    // AUDCLNT_E_EVENTHANDLE_NOT_SET, and a second Start without Stop fails with
    // AUDCLNT_E_OUT_OF_ORDER.
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    if (event_ == 0) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    if (delivery_.joinable()) return AUDCLNT_E_OUT_OF_ORDER;
    // Cleared so that the client can be started again after Stop.
    stopping_ = false;
    // The thread gets its own copy of the script and event taken now, so a later SetCaptureScript
    // or SetEventHandle affects only the next Start.
    delivery_ = std::thread([this, script = CurrentScript(), event = event_] {
      Deliver(script, event);
    });
    return win::S_OK;
  }

  HRESULT Stop() override {
    record("Stop");
    std::thread delivery;
    {
      std::lock_guard lock(mutex_);
      if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
      stopping_ = true;
      // The thread is taken out under the lock but joined after releasing it, because the thread's
      // Pause needs the same mutex to see stopping_.
      delivery = std::move(delivery_);
    }
    wake_.notify_all();
    if (delivery.joinable()) delivery.join();
    // S_FALSE whether or not a capture was running; queued packets stay readable through the
    // capture service.
    return win::S_FALSE;
  }

  HRESULT SetEventHandle(HANDLE event) override {
    record("SetEventHandle");
    if (HRESULT hr = fault("SetEventHandle"); hr != win::S_OK) return hr;
    std::lock_guard lock(mutex_);
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    event_ = event;
    return win::S_OK;
  }

  HRESULT GetService(REFIID riid, void** service) override {
    record("GetService");
    if (service == nullptr) return E_POINTER;
    *service = nullptr;
    if (HRESULT hr = fault("GetService"); hr != win::S_OK) return hr;
    // Only IAudioCaptureClient is served, and only after Initialize; each successful call makes a
    // new capture service whose first reference goes to the caller.
    if (!(riid == IAudioCaptureClient::kIid)) return win::E_NOINTERFACE;
    {
      std::lock_guard lock(mutex_);
      if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    }
    *service = static_cast<IAudioCaptureClient*>(new CaptureClient(this));
    return win::S_OK;
  }

  // The capture service's side.
  HRESULT NextPacketSize(UINT32* frames) {
    if (HRESULT hr = fault("GetNextPacketSize"); hr != win::S_OK) return hr;
    std::lock_guard lock(mutex_);
    *frames = queue_.empty() ? 0 : queue_.front().frames;
    return win::S_OK;
  }

  HRESULT Buffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position,
                 UINT64* qpc_position) {
    if (data == nullptr || frames == nullptr || flags == nullptr) return E_POINTER;
    if (HRESULT hr = fault("GetBuffer"); hr != win::S_OK) return hr;
    std::lock_guard lock(mutex_);
    // A second GetBuffer before ReleaseBuffer is logged in Faults() and refused.
    if (held_) {
      misuse("GetBuffer while a buffer is held");
      return AUDCLNT_E_OUT_OF_ORDER;
    }
    if (queue_.empty()) {
      *data = nullptr;
      *frames = 0;
      *flags = 0;
      return AUDCLNT_S_BUFFER_EMPTY;
    }
    // The data pointer points into the front packet of the deque; pushes at the back by the
    // delivery thread do not move it, and it stays valid until ReleaseFrames pops the packet.
    auto& packet = queue_.front();
    held_ = true;
    *data = packet.data.data();
    *frames = packet.frames;
    *flags = packet.flags;
    if (device_position) *device_position = position_;
    // Derived from the frames released so far at a fixed 48000 frames a second, scaled by
    // 10,000,000: after 960 frames, 960 * 10,000,000 / 48000 = 200000.
    if (qpc_position) *qpc_position = position_ * 10'000'000 / 48000;
    return win::S_OK;
  }

  // The whole front packet is released and position_ advances by its frame count, whatever frames
  // says; the argument is only recorded.
  HRESULT ReleaseFrames(UINT32 frames) {
    record(fmt::format("ReleaseBuffer {}", frames));
    std::lock_guard lock(mutex_);
    if (!held_) {
      misuse("ReleaseBuffer without a buffer");
      return AUDCLNT_E_OUT_OF_ORDER;
    }
    held_ = false;
    position_ += queue_.front().frames;
    queue_.pop_front();
    return win::S_OK;
  }

  // Called from the capture service's destructor, so a buffer never given back is logged in
  // Faults().
  void CaptureClientGone() {
    std::lock_guard lock(mutex_);
    if (held_) misuse("buffer still held when the capture client went");
  }

 private:
  // Stops and joins the delivery thread before members go, since the thread uses this object's
  // queue, mutex and condition variable.
  ~AudioClient() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (delivery_.joinable()) delivery_.join();
    std::lock_guard lock(model().mutex);
    --model().live_clients;
  }

  // Only 16-bit samples; the loopback client takes any channels and rate, an endpoint client only
  // its accepted pairs, so by default (2, 48000) passes and (1, 44100) does not.
  bool Accepts(const WAVEFORMATEX& format) const {
    if (format.wBitsPerSample != 16) return false;
    if (!endpoint_) return true;
    for (auto [channels, rate] : endpoint_->accepted) {
      if (format.nChannels == channels && format.nSamplesPerSec == rate) return true;
    }
    return false;
  }

  // The caller frees it; an extensible format carries its extension.
  static WAVEFORMATEX* NewFormat(const WAVEFORMATEX& format) {
    // The extensible form allocates the whole extended struct and returns its Format member, which
    // sits at the block's start, so freeing the returned pointer frees the whole block.
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
      auto* out = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
      *out = WAVEFORMATEXTENSIBLE{};
      out->Format = format;
      out->Samples.wValidBitsPerSample = format.wBitsPerSample;
      out->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
      return &out->Format;
    }
    auto* out = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    *out = format;
    return out;
  }

  static test::CaptureScript CurrentScript() {
    std::lock_guard lock(model().mutex);
    return model().script;
  }

  // Waits `gap` unless stopped first; false when stopped.
  bool Pause(std::chrono::milliseconds gap) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's value: true once stopping_ is set, false
    // when the gap runs out first; a zero gap only checks stopping_.
    return !wake_.wait_for(lock, gap, [this] { return stopping_; });
  }

  void Deliver(const test::CaptureScript& script, HANDLE event) {
    // Stopping is seen only in Pause, so it ends the loop between packets; a packet whose gap has
    // passed is always queued and signalled.
    for (const auto& packet : script.packets) {
      if (!Pause(packet.gap)) return;
      {
        std::lock_guard lock(mutex_);
        queue_.push_back(packet);
      }
      {
        std::lock_guard lock(model().mutex);
        ++model().queued;
      }
      SetEvent(event);
    }
    // Without keep_alive the thread ends after the last packet, and a capture waiting on the event
    // hears nothing more.
    if (!script.keep_alive) return;
    while (Pause(script.idle_period)) SetEvent(event);
  }

  const std::optional<test::Endpoint> endpoint_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool initialized_ = false;
  REFERENCE_TIME duration_ = 0;
  bool stopping_ = false;
  // True while Buffer has lent out the front packet and ReleaseFrames has not yet dropped it.
  bool held_ = false;
  UINT64 position_ = 0;
  WAVEFORMATEX format_;
  HANDLE event_ = 0;
  std::deque<test::Packet> queue_;
  std::thread delivery_;
};

CaptureClient::CaptureClient(AudioClient* client) : client_(client) { client_->AddRef(); }
CaptureClient::~CaptureClient() {
  client_->CaptureClientGone();
  client_->Release();
}
HRESULT CaptureClient::GetBuffer(BYTE** data, UINT32* frames, DWORD* flags,
                                 UINT64* device_position, UINT64* qpc_position) {
  return client_->Buffer(data, frames, flags, device_position, qpc_position);
}
HRESULT CaptureClient::ReleaseBuffer(UINT32 frames) { return client_->ReleaseFrames(frames); }
HRESULT CaptureClient::GetNextPacketSize(UINT32* frames) {
  if (frames == nullptr) return E_POINTER;
  return client_->NextPacketSize(frames);
}

// Completes on a thread of its own; the destructor waits for it, so the
// thread never outlives the operation it reports.
class ActivationOperation final : public com::Object<IActivateAudioInterfaceAsyncOperation> {
 public:
  // A client exists only for a successful activation; with an injected ActivationResult failure
  // GetActivateResult gives that result and a null client.
  ActivationOperation(HRESULT result, std::size_t index) : result_(result), index_(index) {
    if (result_ == win::S_OK) client_ = new AudioClient;  // holds its first reference
  }

  void Complete(IActivateAudioInterfaceCompletionHandler* handler) {
    // The handler gets its own reference for the thread, so the caller may release theirs at once.
    handler->AddRef();
    completion_ = std::thread([this, handler] {
      {
        std::lock_guard lock(model().mutex);
        auto& all = model().activations;
        // The index is checked because a Reset may have cleared the activation log since the call
        // was recorded.
        if (index_ < all.size()) all[index_].completion_thread = win::GetCurrentThreadId();
      }
      handler->ActivateCompleted(this);
      handler->Release();
    });
  }

  HRESULT GetActivateResult(HRESULT* activate_result, IUnknown** activated) override {
    if (activate_result == nullptr || activated == nullptr) return E_POINTER;
    *activated = nullptr;
    if (HRESULT hr = fault("GetActivateResult"); hr != win::S_OK) return hr;
    *activate_result = result_;
    if (client_) {
      client_->AddRef();
      *activated = static_cast<IUnknown*>(client_);
    }
    return win::S_OK;
  }

 private:
  ~ActivationOperation() override {
    if (completion_.joinable()) {
      // When the handler drops the last reference inside ActivateCompleted, the destructor runs on
      // the completion thread itself, which cannot join itself.
      if (completion_.get_id() == std::this_thread::get_id()) {
        completion_.detach();  // the handler dropped the last reference itself
      } else {
        completion_.join();
      }
    }
    if (client_) client_->Release();
  }

  HRESULT result_;
  std::size_t index_;
  AudioClient* client_ = nullptr;
  std::thread completion_;
};

}  // namespace

IAudioClient* detail::NewEndpointClient(const test::Endpoint& endpoint) {
  return new AudioClient(endpoint);
}

HRESULT ActivateAudioInterfaceAsync(const char16_t* device_path, REFIID riid,
                                    PROPVARIANT* activation_params,
                                    IActivateAudioInterfaceCompletionHandler* handler,
                                    IActivateAudioInterfaceAsyncOperation** operation) {
  // Each call that passes the null checks is logged in Activations() before the fault and argument
  // checks, so refused calls appear too, with completion_thread left 0.
  if (operation == nullptr || handler == nullptr || device_path == nullptr) return E_POINTER;
  *operation = nullptr;
  test::Activation seen;
  seen.device_path = device_path;
  seen.caller_thread = win::GetCurrentThreadId();
  if (activation_params != nullptr && activation_params->vt == VT_BLOB) {
    seen.blob_size = activation_params->blob.cbSize;
    // Parameters are copied only from a non-null blob of exactly 12 bytes; otherwise they keep
    // their defaults, whose activation type fails the check below.
    if (seen.blob_size == sizeof(AUDIOCLIENT_ACTIVATION_PARAMS) &&
        activation_params->blob.pBlobData != nullptr) {
      std::memcpy(&seen.params, activation_params->blob.pBlobData, sizeof seen.params);
    }
  }
  std::size_t index;
  {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    index = m.activations.size();
    m.activations.push_back(seen);
  }
  if (HRESULT hr = fault("ActivateAudioInterfaceAsync"); hr != win::S_OK) return hr;
  if (seen.device_path != VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK || !(riid == IAudioClient::kIid) ||
      seen.blob_size != sizeof(AUDIOCLIENT_ACTIVATION_PARAMS) ||
      seen.params.ActivationType != AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK) {
    return win::E_INVALIDARG;
  }
  // The caller holds the one reference; the completion thread is joined by
  // the operation's destructor, so it needs none of its own.
  auto* op = new ActivationOperation(fault("ActivationResult"), index);
  *operation = op;
  // Started last, after every check, so the handler is called only for a call that returns S_OK.
  op->Complete(handler);
  return win::S_OK;
}

namespace test {

void SetCaptureScript(CaptureScript script) {
  std::lock_guard lock(model().mutex);
  model().script = std::move(script);
}

void FailCall(const std::string& call, HRESULT result) {
  std::lock_guard lock(model().mutex);
  if (result == win::S_OK) {
    model().faults.erase(call);
  } else {
    model().faults[call] = result;
  }
}

std::vector<Activation> Activations() {
  std::lock_guard lock(model().mutex);
  return model().activations;
}

std::vector<std::string> Calls() {
  std::lock_guard lock(model().mutex);
  return model().calls;
}

std::vector<std::string> Faults() {
  std::lock_guard lock(model().mutex);
  // The misuse log, not the injected faults.
  return model().misuse;
}

int LiveClients() {
  std::lock_guard lock(model().mutex);
  return model().live_clients;
}

int QueuedPackets() {
  std::lock_guard lock(model().mutex);
  return model().queued;
}

void ResetEndpoints();  // endpoints_model.cpp

// live_clients is kept, since it counts objects that still exist.
void Reset() {
  ResetEndpoints();
  std::lock_guard lock(model().mutex);
  auto& m = model();
  m.script = CaptureScript{};
  m.faults.clear();
  m.activations.clear();
  m.calls.clear();
  m.misuse.clear();
  m.queued = 0;
}

}  // namespace test
}  // namespace pelora::audio_devices
