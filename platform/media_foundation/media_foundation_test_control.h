// Scripting and inspection of the media playback model, for tests only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/media_foundation/media_foundation.h"

namespace pelora::media_foundation::test {

struct Stream {
  GUID major_type = MFMediaType_Audio;
  bool selected = true;
};
struct Media {
  std::vector<Stream> streams;
  std::chrono::milliseconds duration{1000};
};
// What the resolver makes of that URL from now on.
void RegisterMedia(const std::u16string& url, Media media);

// Moves the playback clock: each playing session advances by `elapsed`, and
// one that reaches the end of its media queues MESessionEnded and stops there.
void AdvanceClock(std::chrono::milliseconds elapsed);
// Queues MEError on every session that is not shut down.
void RaiseError(HRESULT status);

// One source-to-output branch of a topology set on a session.
struct Branch {
  DWORD stream_index = 0;
  GUID major_type;
  bool connected = false;
  std::u16string endpoint_id;  // of the audio renderer, "" when not set
  UINT32 stream_id = 0xFFFFFFFF;
  UINT32 no_shutdown_on_remove = 0xFFFFFFFF;
};

struct SessionRecord {
  // "Start 0" (from a position, in 100 ns units), "Start current", "Pause",
  // "Stop", "Close", "Shutdown", "SetTopology", in order.
  std::vector<std::string> calls;
  std::vector<MediaEventType> events_taken;
  int waiting_for_event = 0;  // threads in GetEvent now
  std::vector<Branch> branches;
  std::vector<DWORD> deselected;  // stream indexes of the presentation
  bool shut_down = false;
  int starts = 0;
};
// Every session made since Reset, in order of creation.
std::vector<SessionRecord> Sessions();

// A call that fails with `result` until cleared (S_OK clears): "MFStartup",
// "MFCreateSourceResolver", "CreateObjectFromURL", "MFCreateMediaSession",
// "MFCreateTopology", "MFCreateTopologyNode", "MFCreateAudioRendererActivate",
// "SetUnknown", "SetUINT32", "SetObject", "AddNode", "ConnectOutput",
// "DeselectStream", "SetTopology", "Start", "Pause", "Stop", "Close",
// "GetEvent".
void FailCall(const std::string& call, HRESULT result);

// Successful MFStartup calls not matched by MFShutdown.
int Startups();
// Model objects alive (sessions, sources, topologies, nodes, descriptors...).
int LiveObjects();

// No media, sessions, faults or start-ups.
void Reset();

}  // namespace pelora::media_foundation::test
