// The model of one peer connection: its media lines, signalling state,
// descriptions, ICE and the negotiation-needed events; the media objects it
// holds and the frames it moves.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mova_rtc/context.h"
#include "platform/mova_rtc/model.h"
#include "platform/mova_rtc/velto_video_interfaces.h"

namespace mova {

// One m-line of a description: its media kind, mid and direction.
struct MediaLine {
  std::string kind, mid, direction;
};
std::vector<MediaLine> media_lines(const std::string& sdp);
// A description text starts with its version line.
bool is_sdp(const char* text);

enum class Signaling : int { Stable = 0, HaveLocalOffer = 1, HaveRemoteOffer = 2 };

// A local candidate, kept until ICE may gather.
struct Candidate {
  std::string candidate, mid, ufrag;
  int32_t index = 0;
};

// A media object the connection holds one reference to.
struct Held {
  velto::RefCountInterface* object = nullptr;
  velto::VideoRenderInterface* render = nullptr;        // when it renders
  velto::DesktopCapturerInterface* capturer = nullptr;  // when it captures
};

class DesktopFrames;

// The part of a connection that other threads touch: the event thread, the
// frame pump, a capture thread and the test control. Outlives the connection
// for as long as any of them still holds it.
struct PcShared {
  explicit PcShared(uint32_t id, std::shared_ptr<const ListenerCallbacks> cb)
      : pc_id(id), callbacks(std::move(cb)) {}
  const uint32_t pc_id;
  const std::shared_ptr<const ListenerCallbacks> callbacks;
  std::atomic<uint32_t> ice_state{0};
  std::atomic<int> signaling{0};

  std::mutex mutex;                  // guards what follows
  std::vector<Candidate> held;       // gathered, waiting for the test to drive ICE
  std::vector<Held> renders;
  bool receives_video = false;
  bool closed = false;
  uint64_t next_frame_ms = 0;        // steady clock, for the frame pump
  uint64_t frames_delivered = 0;
  uint64_t source_frames = 0;        // frames of the desktop source
  int source_width = 0, source_height = 0;
  std::deque<uint64_t> source_frame_times;  // test clock, the last second's

  // Held while frames go out, so that removal waits for a delivery in flight.
  std::mutex delivery;
  std::shared_ptr<DesktopFrames> desktop_listener;
};

struct Encoding {
  std::string rid;  // empty without simulcast
  int width = 1280, height = 720;
};

struct Pc {
  Context* context = nullptr;
  Listener* listener = nullptr;  // one reference held
  uint32_t pc_id = 0;
  bool publication = false;
  bool screen = false;
  bool svc = false;
  std::string svc_mode;  // the scalability mode when svc
  std::string svc_mode_text;  // what VideoSVCMode handed out last
  std::vector<Encoding> encodings;  // of the video line of a publication
  std::vector<MediaLine> lines;     // local lines of a publication, remote ones of a receiver
  std::string ufrag, pwd;
  uint32_t ice_generation = 0;
  std::string local_sdp, remote_sdp;
  uint32_t last_event_id = 0;
  uint32_t settled_event_id = 0;  // ids up to this one are stale
  bool microphone_open = false;
  Held video_source, desktop_source, audio_source;
  double volume = 1.0;
  int32_t layers[3] = {-1, -1, -1};
  uint64_t created_ms = 0;  // test clock
  std::shared_ptr<PcShared> shared;

  Signaling signaling() const { return static_cast<Signaling>(shared->signaling.load()); }
  void set_signaling(Signaling s) { shared->signaling.store(static_cast<int>(s)); }
  bool has_video_source() const { return video_source.object || desktop_source.object; }
  bool has_audio_source() const { return audio_source.object || microphone_open; }
};

std::string make_sdp(const Pc& pc, bool offer);
std::string make_stats(const Pc& pc);

// Media objects (media.cpp).
Held hold_object(void* object);
void let_go(Held& held);
void attach_desktop(Pc& pc);
void detach_desktop(Pc& pc);
void start_frames(const std::shared_ptr<PcShared>& shared);
// Ends rendering: every renderer gets a null frame and its reference back.
void remove_renders(PcShared& shared);

}  // namespace mova
