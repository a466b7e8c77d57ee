// Media playback: start-up, the source resolver, presentation and stream
// descriptors, topologies and their nodes, the audio renderer's activation
// object, and the media session with its event queue.
#pragma once

#include <cstdint>

#include "platform/audio_devices/propvariant.h"
#include "platform/com/unknown.h"

namespace pelora::media_foundation {

using audio_devices::PROPVARIANT;
using com::GUID;
using com::IID;
using com::IUnknown;
using com::REFIID;
using com::ULONG;
using win::BOOL;
using win::DWORD;
using win::HRESULT;
using REFGUID = const GUID&;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using MediaEventType = DWORD;

// The version and flags passed to MFStartup; MF_RESOLUTION_MEDIASOURCE is a flag for
// CreateObjectFromURL.
inline constexpr ULONG MF_VERSION = 0x20070;
inline constexpr DWORD MFSTARTUP_FULL = 0;
inline constexpr DWORD MF_RESOLUTION_MEDIASOURCE = 0x1;

// Failure codes that callers compare against the results of the calls declared below.
inline constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B0u);
inline constexpr HRESULT MF_E_INVALIDREQUEST = static_cast<HRESULT>(0xC00D36B2u);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6u);
inline constexpr HRESULT MF_E_SHUTDOWN = static_cast<HRESULT>(0xC00D3E85u);
inline constexpr HRESULT MF_E_TOPO_UNSUPPORTED = static_cast<HRESULT>(0xC00D5212u);
// What the resolver answers for a URL that names no registered media.
inline constexpr HRESULT HRESULT_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);

// Event kinds compared with the value from IMFMediaEvent::GetType.
inline constexpr MediaEventType MEError = 1;
inline constexpr MediaEventType MESessionStarted = 103;
inline constexpr MediaEventType MESessionPaused = 104;
inline constexpr MediaEventType MESessionStopped = 105;
inline constexpr MediaEventType MESessionClosed = 106;
inline constexpr MediaEventType MESessionEnded = 107;

// CreateObjectFromURL reports through this which kind of object it returned.
enum MF_OBJECT_TYPE { MF_OBJECT_MEDIASOURCE = 0, MF_OBJECT_BYTESTREAM = 1, MF_OBJECT_INVALID = 2 };
// The node kind passed to MFCreateTopologyNode.
enum MF_TOPOLOGY_TYPE {
  MF_TOPOLOGY_OUTPUT_NODE = 0,
  MF_TOPOLOGY_SOURCESTREAM_NODE = 1,
  MF_TOPOLOGY_TRANSFORM_NODE = 2,
  MF_TOPOLOGY_TEE_NODE = 3,
};

inline constexpr GUID GUID_NULL{};
// Major types compared with the GUID that IMFMediaTypeHandler::GetMajorType writes.
inline constexpr GUID MFMediaType_Audio{
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFMediaType_Video{
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Attribute keys of topology nodes and of the audio renderer.
inline constexpr GUID MF_TOPONODE_SOURCE{
    0x835C58EC, 0xE075, 0x4BC7, {0xBC, 0xBA, 0x4D, 0xE0, 0x00, 0xDF, 0x9A, 0xE6}};
// These are keys for the IMFAttributes getters and setters on nodes and renderer activation
// objects.
inline constexpr GUID MF_TOPONODE_PRESENTATION_DESCRIPTOR{
    0x835C58ED, 0xE075, 0x4BC7, {0xBC, 0xBA, 0x4D, 0xE0, 0x00, 0xDF, 0x9A, 0xE6}};
inline constexpr GUID MF_TOPONODE_STREAM_DESCRIPTOR{
    0x835C58EE, 0xE075, 0x4BC7, {0xBC, 0xBA, 0x4D, 0xE0, 0x00, 0xDF, 0x9A, 0xE6}};
inline constexpr GUID MF_TOPONODE_STREAMID{
    0x14932F9B, 0x9087, 0x4BB4, {0x84, 0x12, 0x51, 0x67, 0x14, 0x5C, 0xBE, 0x04}};
inline constexpr GUID MF_TOPONODE_NOSHUTDOWN_ON_REMOVE{
    0x14932F9C, 0x9087, 0x4BB4, {0x84, 0x12, 0x51, 0x67, 0x14, 0x5C, 0xBE, 0x04}};
inline constexpr GUID MF_AUDIO_RENDERER_ATTRIBUTE_ENDPOINT_ID{
    0xB10AAEC3, 0xEF71, 0x4CC3, {0xB8, 0x73, 0x05, 0xA9, 0xA0, 0x8B, 0x9F, 0x8E}};

// A store of values keyed by GUID; the derived interfaces inherit these four accessors. Each
// interface's kIid is the identifier it is requested by.
class IMFAttributes : public IUnknown {
 public:
  static constexpr IID kIid{
      0x2CD2D921, 0xC447, 0x44A7, {0xA1, 0x3C, 0x4A, 0xDA, 0xBF, 0xC2, 0x47, 0xE3}};
  virtual HRESULT GetUINT32(REFGUID key, UINT32* value) = 0;
  virtual HRESULT SetUINT32(REFGUID key, UINT32 value) = 0;
  virtual HRESULT SetString(REFGUID key, const char16_t* value) = 0;
  virtual HRESULT SetUnknown(REFGUID key, IUnknown* value) = 0;

 protected:
  // Protected and non-virtual, so no one outside a derived class can delete an object through this
  // pointer; lifetime goes through the IUnknown base.
  ~IMFAttributes() = default;
};

// Declares nothing beyond attributes, so only the inherited setters are reachable through it.
class IMFActivate : public IMFAttributes {
 public:
  static constexpr IID kIid{
      0x7FEE9E9A, 0x4A89, 0x47A6, {0x89, 0x9C, 0xB6, 0xA5, 0x3A, 0x70, 0xFB, 0x67}};

 protected:
  ~IMFActivate() = default;
};

class IMFTopologyNode : public IMFAttributes {
 public:
  static constexpr IID kIid{
      0x83CF873A, 0xF6DA, 0x4BC8, {0x82, 0x3F, 0xBA, 0xCF, 0xD5, 0x5D, 0xC4, 0x33}};
  // SetObject attaches the object a node stands for; ConnectOutput links this node's output index
  // to an input index of the downstream node.
  virtual HRESULT SetObject(IUnknown* object) = 0;
  virtual HRESULT ConnectOutput(DWORD output, IMFTopologyNode* downstream, DWORD input) = 0;

 protected:
  ~IMFTopologyNode() = default;
};

class IMFTopology : public IMFAttributes {
 public:
  static constexpr IID kIid{
      0x83CF873A, 0xF6DA, 0x4BC8, {0x82, 0x3F, 0xBA, 0xCF, 0xD5, 0x5D, 0xC4, 0x32}};
  // A node must be added to the topology before the topology is handed to
  // IMFMediaSession::SetTopology.
  virtual HRESULT AddNode(IMFTopologyNode* node) = 0;

 protected:
  ~IMFTopology() = default;
};

class IMFMediaTypeHandler : public IUnknown {
 public:
  static constexpr IID kIid{
      0xE93DCF6C, 0x4B07, 0x4E1E, {0x81, 0x23, 0xAA, 0x16, 0xED, 0x6E, 0xAD, 0xF5}};
  // Writes the stream's major type, to be matched against MFMediaType_Audio or MFMediaType_Video.
  virtual HRESULT GetMajorType(GUID* major) = 0;

 protected:
  ~IMFMediaTypeHandler() = default;
};

class IMFStreamDescriptor : public IMFAttributes {
 public:
  static constexpr IID kIid{
      0x56C03D9C, 0x9DBB, 0x45F5, {0xAB, 0x4B, 0xD8, 0x0F, 0x47, 0xC0, 0x59, 0x38}};
  // The identifier is the stream's own, distinct from its index in the presentation descriptor.
  virtual HRESULT GetStreamIdentifier(DWORD* id) = 0;
  virtual HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;

 protected:
  ~IMFStreamDescriptor() = default;
};

class IMFPresentationDescriptor : public IMFAttributes {
 public:
  static constexpr IID kIid{
      0x03CB2711, 0x24D7, 0x4DB6, {0xA1, 0x7F, 0xF3, 0xA7, 0xA4, 0x79, 0xA5, 0x36}};
  virtual HRESULT GetStreamDescriptorCount(DWORD* count) = 0;
  // Index runs from 0 to below the count from GetStreamDescriptorCount; selected reports whether
  // that stream will play, which SelectStream and DeselectStream change.
  virtual HRESULT GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                             IMFStreamDescriptor** descriptor) = 0;
  virtual HRESULT SelectStream(DWORD index) = 0;
  virtual HRESULT DeselectStream(DWORD index) = 0;

 protected:
  ~IMFPresentationDescriptor() = default;
};

class IMFMediaEvent : public IMFAttributes {
 public:
  static constexpr IID kIid{
      0xDF598932, 0xF10C, 0x4E39, {0xBB, 0xA2, 0xC3, 0x08, 0xF1, 0x01, 0xDA, 0xA3}};
  virtual HRESULT GetType(MediaEventType* type) = 0;
  // The status is the event's own result, separate from the HRESULT of GetEvent that delivered it.
  virtual HRESULT GetStatus(HRESULT* status) = 0;

 protected:
  ~IMFMediaEvent() = default;
};

class IMFMediaEventGenerator : public IUnknown {
 public:
  static constexpr IID kIid{
      0x2CD0BD52, 0xBCD5, 0x4B89, {0xB6, 0x2C, 0xEA, 0xDC, 0x0C, 0x03, 0x1E, 0x7D}};
  // Flags 0: waits for the next event.
  virtual HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) = 0;

 protected:
  ~IMFMediaEventGenerator() = default;
};

class IMFMediaSource : public IMFMediaEventGenerator {
 public:
  static constexpr IID kIid{
      0x279A808D, 0xAEC7, 0x40C8, {0x9C, 0x6B, 0xA6, 0xB4, 0x92, 0xC7, 0x8A, 0x66}};
  virtual HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) = 0;
  // The source is shut down separately from the session that plays it.
  virtual HRESULT Shutdown() = 0;

 protected:
  ~IMFMediaSource() = default;
};

class IMFMediaSession : public IMFMediaEventGenerator {
 public:
  static constexpr IID kIid{
      0x90377834, 0x21D0, 0x4DEE, {0x82, 0x14, 0xBA, 0x2E, 0x3E, 0x6C, 0x11, 0x27}};
  // Hands the session the topology it will play.
  virtual HRESULT SetTopology(DWORD flags, IMFTopology* topology) = 0;
  // A VT_I8 position (100 ns units) starts there; VT_EMPTY resumes.
  virtual HRESULT Start(const GUID* time_format, const PROPVARIANT* position) = 0;
  // Pause and Stop take effect asynchronously; completion shows up later as an event from
  // GetEvent.
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  // Closes asynchronously: MESessionClosed follows.
  virtual HRESULT Close() = 0;
  // Ends the session: every later call, GetEvent included, fails.
  virtual HRESULT Shutdown() = 0;

 protected:
  ~IMFMediaSession() = default;
};

class IMFSourceResolver : public IUnknown {
 public:
  static constexpr IID kIid{
      0xFBE5A32D, 0xA497, 0x4B61, {0xBB, 0x85, 0x97, 0xB1, 0xA8, 0x48, 0xA6, 0xE3}};
  // The URL is UTF-16; flags such as MF_RESOLUTION_MEDIASOURCE pick what to create, and type and
  // object receive the result.
  virtual HRESULT CreateObjectFromURL(const char16_t* url, DWORD flags, IUnknown* properties,
                                      MF_OBJECT_TYPE* type, IUnknown** object) = 0;

 protected:
  ~IMFSourceResolver() = default;
};

// MFStartup must succeed before the creation functions below are used, and MFShutdown is paired
// with it.
HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT MFShutdown();
// Each creation function writes a new object to its out parameter.
HRESULT MFCreateSourceResolver(IMFSourceResolver** resolver);
HRESULT MFCreateMediaSession(IMFAttributes* configuration, IMFMediaSession** session);
HRESULT MFCreateTopology(IMFTopology** topology);
HRESULT MFCreateTopologyNode(MF_TOPOLOGY_TYPE type, IMFTopologyNode** node);
HRESULT MFCreateAudioRendererActivate(IMFActivate** activate);

}  // namespace pelora::media_foundation
