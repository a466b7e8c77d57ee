// The dispatch of one peer connection's events: local candidates go to the
// conference's candidate sender under the session id the connection was made
// for; the other events are posted into the owning actor's mailbox, and run
// there only while the event's connection is still the owner's current one.
//
//   auto events = webrtc_async::spawn_pc_event_listener(
//       executor, std::make_unique<WebrtcListener<SenderInner>>(session_id,
//                                                              candidate_sender.clone(),
//                                                              own_address));
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>

#include "orvo_client/candidate_sender.h"
#include "runner/task_channel.h"
#include "webrtc/peer_connection_listener.h"
#include "webrtc_async/listener.h"

namespace orvo_client {

// What the state of an actor that owns peer connections offers the dispatch;
// every call runs on the owner's task.
class PcEventOwner {
 public:
  virtual ~PcEventOwner() = default;
  // The pc_id of the current connection; none while there is none.
  virtual std::optional<std::uint64_t> pc_id() const = 0;
  virtual asio::awaitable<void> on_negotiation_needed_event(std::uint32_t event_id) = 0;
  virtual asio::awaitable<void> on_ice_connection_change(webrtc::IceConnectionState new_state) = 0;
  virtual asio::awaitable<void> on_media_source_ended() = 0;
};

namespace dispatch {
inline constexpr const char* kTarget = "orvo_client::webrtc_listener";
// The posted operations' bodies: the pc_id check, then the owner's handler,
// or one warning.
asio::awaitable<void> negotiation_needed(PcEventOwner& owner, std::uint64_t pc_id,
                                         std::uint32_t event_id);
asio::awaitable<void> ice_connection_change(PcEventOwner& owner, std::uint64_t pc_id,
                                            webrtc::IceConnectionState new_state);
asio::awaitable<void> media_source_ended(PcEventOwner& owner, std::uint64_t pc_id);
}  // namespace dispatch

template <class S>
  requires std::derived_from<S, PcEventOwner>
class WebrtcListener final : public webrtc_async::PcEventHandler {
 public:
  WebrtcListener(std::string session_id, CandidateSender candidate_sender,
                 runner::WeakTaskSender<S> owner)
      : session_id_(std::move(session_id)),
        candidate_sender_(std::move(candidate_sender)),
        owner_(std::move(owner)) {}

  // An owner whose handle is gone drops the event without a trace; one whose
  // task has ended while its address lives gets one Error record per event.
  asio::awaitable<void> on_negotiation_needed(std::uint64_t pc_id, std::uint32_t event_id) override {
    if (auto owner = owner_.upgrade()) POST(dispatch::kTarget, *owner, negotiation_needed(pc_id, event_id));
    co_return;
  }
  asio::awaitable<void> on_ice_connection_change(std::uint64_t pc_id,
                                                 webrtc::IceConnectionState new_state) override {
    if (auto owner = owner_.upgrade())
      POST(dispatch::kTarget, *owner, ice_connection_change(pc_id, new_state));
    co_return;
  }
  asio::awaitable<void> on_media_source_ended(std::uint64_t pc_id) override {
    if (auto owner = owner_.upgrade()) POST(dispatch::kTarget, *owner, media_source_ended(pc_id));
    co_return;
  }
  // Whatever the owner's state, and whether it still exists: the candidate
  // belongs to the session this connection was made for.
  asio::awaitable<void> on_local_candidate(std::uint64_t, std::string sdp_candidate,
                                           std::string sdp_mid, std::int32_t m_line_index,
                                           std::string user_name_fragment) override {
    candidate_sender_.send_local_candidate(session_id_, std::move(sdp_candidate),
                                           std::move(sdp_mid), m_line_index,
                                           std::move(user_name_fragment));
    co_return;
  }

 private:
  static runner::MailboxTask<S> negotiation_needed(std::uint64_t pc_id, std::uint32_t event_id) {
    return [pc_id, event_id](S& owner) { return dispatch::negotiation_needed(owner, pc_id, event_id); };
  }
  static runner::MailboxTask<S> ice_connection_change(std::uint64_t pc_id,
                                                      webrtc::IceConnectionState new_state) {
    return [pc_id, new_state](S& owner) {
      return dispatch::ice_connection_change(owner, pc_id, new_state);
    };
  }
  static runner::MailboxTask<S> media_source_ended(std::uint64_t pc_id) {
    return [pc_id](S& owner) { return dispatch::media_source_ended(owner, pc_id); };
  }

  std::string session_id_;
  CandidateSender candidate_sender_;
  runner::WeakTaskSender<S> owner_;
};

}  // namespace orvo_client
