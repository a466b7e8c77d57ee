// MediaPublisher: the media side of one local publication. It ties the
// publication's signalling (SignalPublisher) to the send peer connection
// that carries its media, and remembers whether the publication is wanted.
// Each sender (camera, microphone, screen) owns one and uses it only from
// its own actor task; the owner state S receives the connection's events.
//
//   MediaPublisher<SenderState> publisher(MediaPublisherKind::Camera, context, candidates,
//                                         own_address.downgrade(), client);
//   auto created = co_await publisher.publish_if_needed();  // true: a new connection
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orvo/publisher/signal_publisher.h"
#include "orvo_client/candidate_sender.h"
#include "orvo_client/client_error.h"
#include "orvo_client/webrtc_listener.h"
#include "runner/task_channel.h"
#include "webrtc_async/peer_connection.h"
#include "webrtc_async/peer_connection_context.h"

namespace orvo_client {

enum class MediaPublisherKind : std::uint8_t { Camera = 0, Microphone = 1, Screen = 2 };

// How the conference's peer-screen control treats a peer's video.
enum class PauseAction : std::uint8_t { Pause, Resume };
std::string_view debug(PauseAction action);  // "Pause", "Resume"

// The session ids that the server kept across a lost signalling connection.
using RecoveredSessionIds = std::unordered_set<std::string>;

// The connection slot's content: the send connection (its pc_id is the
// identity its events carry) and whether the next ICE restart goes through
// the server.
struct PublisherConnection {
  webrtc_async::PeerConnection pc;
  bool renegotiate = false;
  std::uint64_t pc_id() const { return pc.pc_id(); }
};

// Everything but the owner's type, which only the connection's listener needs.
class MediaPublisherBase {
 public:
  virtual ~MediaPublisherBase() = default;
  MediaPublisherBase(const MediaPublisherBase&) = delete;
  MediaPublisherBase& operator=(const MediaPublisherBase&) = delete;

  // Sets `enabled`, then the publish flow.
  asio::awaitable<ClientResult<bool>> publish_if_needed();
  // The publish flow: nothing while not enabled; a live connection is only
  // checked (and its ICE restarted when failed or renegotiation is due);
  // otherwise a new publication with a new connection. True only when this
  // call stored a new connection.
  asio::awaitable<ClientResult<bool>> publish();
  // The set-up of the connection for the new publication `session_id`.
  asio::awaitable<ClientResult<void>> connect(std::string session_id);
  // Empties the slot, then UNPUBLISH; `enabled` is kept.
  asio::awaitable<ClientResult<void>> unpublish();
  // The connection's negotiation-needed event: when still current, marks
  // renegotiation and restarts ICE through the server.
  asio::awaitable<ClientResult<void>> on_negotiation_needed_event(std::uint32_t event_id);
  // A local restart while `renegotiate` is clear; else a new offer through
  // RESTART_ICE, both descriptions, and `renegotiate` cleared on success only.
  static asio::awaitable<ClientResult<void>> restart_ice(PublisherConnection& connection,
                                                         orvo::publisher::SignalPublisher& signal);

  // Clears `enabled`, then unpublishes.
  asio::awaitable<ClientResult<void>> close();
  // The wanted media state; MEDIA_STATE only when a live session's changed.
  // Failures are logged by the signalling side.
  asio::awaitable<void> update_media_state(orvo::publisher::MuteFlag audio,
                                           orvo::publisher::MuteFlag video);
  // A failed ICE connection runs the publish flow; any other state nothing.
  asio::awaitable<ClientResult<void>> on_ice_connection_change(webrtc::IceConnectionState state);
  // The recovered client takes over; a session the server did not keep is
  // unpublished, then the publish flow runs and a pending media state goes
  // again. True only when a new connection was set up.
  asio::awaitable<ClientResult<bool>> on_orvo_recovered(orvo::OrvoClient client,
                                                        const RecoveredSessionIds& recovered);
  asio::awaitable<ClientResult<void>> refresh_video_media_state();
  const orvo::OrvoClient& orvo_client() const { return client_; }

  std::optional<std::uint64_t> pc_id() const;
  MediaPublisherKind kind() const { return kind_; }

  orvo::publisher::SignalPublisher signal_publisher;
  std::optional<PublisherConnection> peer_connection;
  bool enabled = false;

 protected:
  MediaPublisherBase(MediaPublisherKind kind, webrtc_async::PeerConnectionContext context,
                     CandidateSender candidate_sender, orvo::OrvoClient client);
  // The event handler of a new connection made for `session_id`.
  virtual std::unique_ptr<webrtc_async::PcEventHandler> make_listener(std::string session_id) const = 0;

  const CandidateSender& candidate_sender() const { return candidate_sender_; }

 private:
  MediaPublisherKind kind_;
  webrtc_async::PeerConnectionContext context_;
  CandidateSender candidate_sender_;
  orvo::OrvoClient client_;
};

// S is the owner's state, which holds this publisher: it is still incomplete
// where the member is declared, so it is checked where the publisher is made.
template <class S>
class MediaPublisher final : public MediaPublisherBase {
 public:
  MediaPublisher(MediaPublisherKind kind, webrtc_async::PeerConnectionContext context,
                 CandidateSender candidate_sender, runner::WeakTaskSender<S> owner,
                 orvo::OrvoClient client)
      : MediaPublisherBase(kind, std::move(context), std::move(candidate_sender), std::move(client)),
        owner_(std::move(owner)) {
    static_assert(std::derived_from<S, PcEventOwner>);
  }

 private:
  std::unique_ptr<webrtc_async::PcEventHandler> make_listener(std::string session_id) const override {
    return std::make_unique<WebrtcListener<S>>(std::move(session_id), candidate_sender().clone(),
                                               owner_);
  }

  runner::WeakTaskSender<S> owner_;
};

}  // namespace orvo_client
