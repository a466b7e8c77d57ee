// Scripting and inspection of the audio model, for tests only.
#pragma once

#include "platform/audio_devices/audio_client.h"
#include "platform/audio_devices/endpoints.h"

#include <optional>
#include <variant>

#include <chrono>
#include <string>
#include <vector>

namespace pelora::audio_devices::test {

struct Packet {
  std::vector<BYTE> data;  // frames x block align bytes
  UINT32 frames = 0;
  DWORD flags = 0;
  // How long the client waits before queuing the packet and raising its event.
  std::chrono::milliseconds gap{0};
};

// What every client started from now on captures. After the packets, a
// client kept alive raises its event every `idle_period` without packets, so
// that a capture runs until it is stopped; otherwise it falls silent.
struct CaptureScript {
  std::vector<Packet> packets;
  bool keep_alive = true;
  std::chrono::milliseconds idle_period{5};
};
void SetCaptureScript(CaptureScript script);

// A model call that fails with `result` until cleared: one of
// "ActivateAudioInterfaceAsync" (refused synchronously), "ActivationResult"
// (completes with that result), "GetActivateResult", "Initialize",
// "SetEventHandle", "Start", "GetService", "GetNextPacketSize", "GetBuffer".
void FailCall(const std::string& call, HRESULT result);

struct Activation {
  std::u16string device_path;
  std::uint32_t blob_size = 0;
  AUDIOCLIENT_ACTIVATION_PARAMS params;
  DWORD caller_thread = 0;
  DWORD completion_thread = 0;  // 0 when the handler was not called
};
std::vector<Activation> Activations();

// One line per client call, "Initialize mode flags duration period tag/ch/rate/bits",
// "SetEventHandle", "Start", "Stop", "GetService", "ReleaseBuffer frames",
// "IsFormatSupported ch/rate", in order.
std::vector<std::string> Calls();
// Misuse seen: buffers released without being obtained, a second GetBuffer
// before ReleaseBuffer, a buffer still held when its client went.
std::vector<std::string> Faults();
// Audio clients alive (a capture service keeps its client alive).
int LiveClients();
// Packets queued by delivery threads so far.
int QueuedPackets();

// An endpoint of the machine. The friendly name is read as VT_LPWSTR for a
// text, VT_UI4 for a number, VT_EMPTY for none.
struct Endpoint {
  std::u16string id;
  EDataFlow flow = eRender;
  DWORD state = DEVICE_STATE_ACTIVE;
  std::variant<std::monostate, std::u16string, std::uint32_t> friendly_name;
  float master_scalar = 1.0f;   // IAudioEndpointVolume
  float session_volume = 1.0f;  // ISimpleAudioVolume of this process's session
  float peak = 0.0f;            // IAudioMeterInformation
  WAVEFORMATEX mix_format{WAVE_FORMAT_EXTENSIBLE, 2, 48000, 384000, 8, 32, 22};
  // The (channels, rate) pairs of 16-bit PCM that the endpoint's audio client
  // accepts in shared mode; the others get `closest` as closest match, or
  // none (AUDCLNT_E_UNSUPPORTED_FORMAT) without it.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> accepted{{2, 48000}};
  std::optional<std::pair<std::uint16_t, std::uint32_t>> closest = std::nullopt;
  UINT32 buffer_frames = 960;
};
// Adds or replaces (by id) an endpoint; no notification is sent.
void SetEndpoint(Endpoint endpoint);
// The endpoint as it stands now (volumes set through the model included).
std::optional<Endpoint> GetEndpoint(const std::u16string& id);
void RemoveEndpoint(const std::u16string& id);
// The default of a flow for a role; nullopt: none.
void SetDefault(EDataFlow flow, ERole role, std::optional<std::u16string> id);

// Each call reaches every registered client on the model's notification
// thread, in the order made; a null id where the system gives none.
void NotifyDefaultChanged(EDataFlow flow, ERole role, std::optional<std::u16string> id);
void NotifyAdded(const std::u16string& id);
void NotifyRemoved(const std::u16string& id);
void NotifyStateChanged(const std::u16string& id, DWORD state);
void NotifyPropertyChanged(const std::u16string& id, const PROPERTYKEY& key);
// Waits until every notification made so far has been delivered.
void FlushNotifications();
// Notification clients registered now.
int RegisteredClients();
// Further injectable calls: "CoCreateInstance", "EnumAudioEndpoints",
// "GetCount", "Item", "GetDefaultAudioEndpoint", "GetDevice", "GetId",
// "OpenPropertyStore", "GetValue", "GetDataFlow", "RegisterEndpointNotificationCallback",
// "UnregisterEndpointNotificationCallback", "GetState", "Activate <interface>"
// (IAudioEndpointVolume, IAudioMeterInformation, IAudioSessionManager,
// IAudioClient), "GetSimpleAudioVolume", "GetMasterVolumeLevelScalar",
// "SetMasterVolumeLevelScalar", "GetMasterVolume", "GetPeakValue",
// "GetMixFormat", "IsFormatSupported", "GetBufferSize".

// Back to an empty script, no endpoints or defaults, no faults, empty logs.
void Reset();

}  // namespace pelora::audio_devices::test
