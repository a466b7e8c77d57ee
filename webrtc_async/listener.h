// The bridge from the library's connection callbacks to the owner's task:
// PcEventSender turns each callback into a PcEvent on an unbounded channel,
// and the task started by spawn_pc_event_listener hands them, in order and one
// at a time, to the owner's handler.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "runner/asio.h"
#include "runner/channel.h"
#include "webrtc/peer_connection_listener.h"

namespace webrtc_async {

struct NegotiationNeeded {
  uint64_t pc_id;
  uint32_t event_id;
};
struct IceConnectionChange {
  uint64_t pc_id;
  webrtc::IceConnectionState state;
};
struct OnLocalCandidate {
  uint64_t pc_id;
  std::string sdp_candidate;
  std::string sdp_mid;
  int32_t m_line_index;
  std::string user_name_fragment;
};
struct MediaSourceEnded {
  uint64_t pc_id;
};
using PcEvent = std::variant<NegotiationNeeded, IceConnectionChange, OnLocalCandidate, MediaSourceEnded>;

// The owner's handler of its connections' events (the conference engine's
// WebrtcListener implements it). Called by the receiving task, one event at a
// time, in event order.
class PcEventHandler {
 public:
  virtual ~PcEventHandler() = default;
  virtual asio::awaitable<void> on_negotiation_needed(uint64_t pc_id, uint32_t event_id) = 0;
  virtual asio::awaitable<void> on_ice_connection_change(uint64_t pc_id,
                                                         webrtc::IceConnectionState state) = 0;
  virtual asio::awaitable<void> on_local_candidate(uint64_t pc_id, std::string sdp_candidate,
                                                   std::string sdp_mid, int32_t m_line_index,
                                                   std::string user_name_fragment) = 0;
  virtual asio::awaitable<void> on_media_source_ended(uint64_t pc_id) = 0;
};

class PcEventSender final : public webrtc::PeerConnectionListener {
 public:
  explicit PcEventSender(runner::Sender<PcEvent> tx) : tx_(std::move(tx)) {}

  void on_negotiation_needed(uint64_t pc_id, uint32_t event_id) override;
  void on_ice_connection_change(uint64_t pc_id, webrtc::IceConnectionState state) override;
  void on_local_candidate(uint64_t pc_id, std::string_view sdp_candidate, std::string_view sdp_mid,
                          int32_t m_line_index, std::string_view user_name_fragment) override;
  void on_media_source_ended(uint64_t pc_id) override;

 private:
  void send(PcEvent event, const char* failure);
  runner::Sender<PcEvent> tx_;
};

// Starts the receiving task on `executor` (the core library's runtime) and
// returns the sender to hand to PeerConnectionContext::create_peer_connection.
std::unique_ptr<PcEventSender> spawn_pc_event_listener(asio::any_io_executor executor,
                                                       std::unique_ptr<PcEventHandler> handler);

}  // namespace webrtc_async
