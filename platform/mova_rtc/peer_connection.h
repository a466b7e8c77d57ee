// The model of one peer connection: transceivers, descriptions, ICE and the
// negotiation-needed events.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/mova_rtc/context.h"
#include "platform/mova_rtc/model.h"

namespace mova {

struct Pc {
  Context* context = nullptr;
  Listener* listener = nullptr;  // one reference held
  uint32_t pc_id = 0;
  bool publication = false;
  bool screen = false;
  std::vector<std::string> media;  // one kind ("audio"/"video") per transceiver
  std::string ufrag;
  std::string local_sdp, remote_sdp;
  int local_type = -1, remote_type = -1;
  // Shared with queued events, which may run after the connection is gone.
  std::shared_ptr<std::atomic<uint32_t>> ice_state = std::make_shared<std::atomic<uint32_t>>(0);
  uint32_t last_event_id = 0;
  uint32_t settled_event_id = 0;  // ids up to this one are stale
  bool microphone_open = false;
  bool video_source = false, desktop_source = false, audio_source = false;
  int renders = 0;
  double volume = 1.0;
  int32_t layers[3] = {-1, -1, -1};
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
};

// One m-line of a description: its media kind, mid and direction.
struct MediaLine {
  std::string kind, mid, direction;
};
std::vector<MediaLine> media_lines(const std::string& sdp);
// A description text starts with its version line.
bool is_sdp(const char* text);

std::string make_sdp(const Pc& pc, bool offer);
std::string make_stats(const Pc& pc);

}  // namespace mova
