// The shared-mode audio client, its capture service and the process-loopback
// activation. The model's clients capture what the test scripts
// (audio_test_control.h): each scripted packet is queued and the client's
// event raised, from a delivery thread of the client's own.
#pragma once

#include "platform/audio_devices/propvariant.h"
#include "platform/com/unknown.h"

#include <cstdint>

namespace pelora::audio_devices {

using com::GUID;
using com::IID;
using com::IUnknown;
using com::REFIID;
using com::ULONG;
using win::DWORD;
using win::HANDLE;
using win::HRESULT;
using REFERENCE_TIME = std::int64_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using BYTE = std::uint8_t;

// Failure codes of the model's calls; the AUDCLNT_E values come back when the audio client is
// called out of order or given a format it refuses.
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000Eu);
inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001u);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002u);
inline constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = static_cast<HRESULT>(0x88890007u);
inline constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_SET = static_cast<HRESULT>(0x88890014u);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008u);
inline constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);
// A success code, not a failure: GetBuffer returns it with null data and zero frames when nothing
// is queued, so a check for success alone does not tell an empty read from a packet.
inline constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = 0x08890001;

// Bits for Initialize's stream_flags, combined with bitwise or; the model records them in Calls()
// but does not act on them.
inline constexpr DWORD AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_NOPERSIST = 0x00080000;
// Bits a packet carries in GetBuffer's flags; the model passes each scripted packet's flags
// through unchanged.
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4;

enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// For PCM, nBlockAlign is nChannels * wBitsPerSample / 8 and nAvgBytesPerSec is nBlockAlign *
// nSamplesPerSec, so 2 channels of 16 bits at 48000 give 4 and 192000; cbSize counts the bytes
// that follow, 22 for the extensible extension.
struct WAVEFORMATEX {
  std::uint16_t wFormatTag = 0;
  std::uint16_t nChannels = 0;
  std::uint32_t nSamplesPerSec = 0;
  std::uint32_t nAvgBytesPerSec = 0;
  std::uint16_t nBlockAlign = 0;
  std::uint16_t wBitsPerSample = 0;
  std::uint16_t cbSize = 0;
  friend bool operator==(const WAVEFORMATEX&, const WAVEFORMATEX&) = default;
};

// Put into SubFormat of each extensible format the model hands out.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM{0x00000001, 0x0000, 0x0010,
                                               {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// A format whose tag is WAVE_FORMAT_EXTENSIBLE; passed as its Format member.
struct WAVEFORMATEXTENSIBLE {
  // First member, so a pointer to Format is the address of the whole block; the model hands out
  // this pointer, and the extension may be read only when wFormatTag is WAVE_FORMAT_EXTENSIBLE.
  WAVEFORMATEX Format;
  // Which field applies depends on the format; the model fills wValidBitsPerSample with the
  // container's wBitsPerSample.
  union {
    std::uint16_t wValidBitsPerSample;
    std::uint16_t wSamplesPerBlock;
    std::uint16_t wReserved;
  } Samples{};
  DWORD dwChannelMask = 0;
  GUID SubFormat;
};

// One packet at a time is lent out: GetBuffer lends the oldest queued packet, ReleaseBuffer drops
// it, and GetNextPacketSize gives its frame count.
class IAudioCaptureClient : public IUnknown {
 public:
  static constexpr IID kIid{0xC8ADBD64, 0xE71E, 0x48A0,
                            {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};
  virtual HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position,
                            UINT64* qpc_position) = 0;
  virtual HRESULT ReleaseBuffer(UINT32 frames) = 0;
  virtual HRESULT GetNextPacketSize(UINT32* frames) = 0;

 protected:
  // Protected and non-virtual, so an object is never deleted through this interface; its life ends
  // through Release.
  ~IAudioCaptureClient() = default;
};

class IAudioClient : public IUnknown {
 public:
  static constexpr IID kIid{0x1CB9AD4C, 0xDBFA, 0x4C32,
                            {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
  // Must come first: in the model GetBufferSize, Start, SetEventHandle and GetService fail with
  // AUDCLNT_E_NOT_INITIALIZED before it, and a second call fails with
  // AUDCLNT_E_ALREADY_INITIALIZED.
  virtual HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD stream_flags, REFERENCE_TIME duration,
                             REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                             const GUID* session) = 0;
  // The format is allocated with CoTaskMemAlloc; the caller frees it.
  virtual HRESULT GetMixFormat(WAVEFORMATEX** format) = 0;
  // S_OK, or S_FALSE with a closest match (the caller frees it), or
  // AUDCLNT_E_UNSUPPORTED_FORMAT without one.
  virtual HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                    WAVEFORMATEX** closest) = 0;
  virtual HRESULT GetBufferSize(UINT32* frames) = 0;
  // Start needs an event handle set and no capture already running; Stop returns S_FALSE in the
  // model and leaves queued packets readable.
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT SetEventHandle(HANDLE event) = 0;
  // Only IAudioCaptureClient is offered; the capture service holds a reference on this client.
  virtual HRESULT GetService(REFIID riid, void** service) = 0;

 protected:
  ~IAudioClient() = default;
};

class IActivateAudioInterfaceAsyncOperation : public IUnknown {
 public:
  static constexpr IID kIid{0x72A22D78, 0xCDE4, 0x431D,
                            {0xB8, 0xCC, 0x84, 0x3A, 0x71, 0x19, 0x9B, 0x6D}};
  // The returned HRESULT tells whether the call itself worked and activate_result whether the
  // activation did; activated gets a new reference to the client, or null when the activation
  // failed.
  virtual HRESULT GetActivateResult(HRESULT* activate_result, IUnknown** activated) = 0;

 protected:
  ~IActivateAudioInterfaceAsyncOperation() = default;
};

class IActivateAudioInterfaceCompletionHandler : public IUnknown {
 public:
  static constexpr IID kIid{0x41D949AB, 0x9862, 0x444A,
                            {0x80, 0xF6, 0xC2, 0x61, 0x33, 0x4D, 0xA5, 0xEB}};
  // Called once per successful ActivateAudioInterfaceAsync, on the operation's own thread rather
  // than the caller's.
  virtual HRESULT ActivateCompleted(IActivateAudioInterfaceAsyncOperation* operation) = 0;

 protected:
  ~IActivateAudioInterfaceCompletionHandler() = default;
};

// Marker interfaces of an object callable from any thread.
class IAgileObject : public IUnknown {
 public:
  static constexpr IID kIid{0x94EA2B94, 0xE9CC, 0x49E0,
                            {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

 protected:
  ~IAgileObject() = default;
};
class IMarshal : public IUnknown {
 public:
  static constexpr IID kIid{0x00000003, 0x0000, 0x0000,
                            {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

 protected:
  ~IMarshal() = default;
};

// Compared exactly, as a whole, by ActivateAudioInterfaceAsync.
inline constexpr char16_t VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK[] = u"VAD\\Process_Loopback";

enum AUDIOCLIENT_ACTIVATION_TYPE : std::uint32_t {
  AUDIOCLIENT_ACTIVATION_TYPE_DEFAULT = 0,
  AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK = 1,
};
enum PROCESS_LOOPBACK_MODE : std::uint32_t {
  PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE = 0,
  PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE = 1,
};
// The model records these with each activation but captures only what the script holds, whichever
// process is named.
struct AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS {
  DWORD TargetProcessId = 0;
  PROCESS_LOOPBACK_MODE ProcessLoopbackMode = PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE;
};
struct AUDIOCLIENT_ACTIVATION_PARAMS {
  AUDIOCLIENT_ACTIVATION_TYPE ActivationType = AUDIOCLIENT_ACTIVATION_TYPE_DEFAULT;
  AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS ProcessLoopbackParams;
};
// Three 4-byte fields with no padding; ActivateAudioInterfaceAsync accepts a blob of exactly this
// size, so a change here changes which activations are refused.
static_assert(sizeof(AUDIOCLIENT_ACTIVATION_PARAMS) == 12);

// Only the process-loopback device with IAudioClient and a 12-byte VT_BLOB
// of activation parameters is served (anything else: E_INVALIDARG, handler
// not called). On success the handler is called once on another thread.
HRESULT ActivateAudioInterfaceAsync(const char16_t* device_path, REFIID riid,
                                    PROPVARIANT* activation_params,
                                    IActivateAudioInterfaceCompletionHandler* handler,
                                    IActivateAudioInterfaceAsyncOperation** operation);

}  // namespace pelora::audio_devices
