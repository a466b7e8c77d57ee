/*
 * Drives one outgoing media stream (camera, microphone or screen) through a signalling publication
 * on the server and a WebRTC peer connection. MediaPublisherBase keeps an enabled flag, a
 * SignalPublisher built for its kind and an optional PublisherConnection. publish() first asks the
 * server for a publication, then connect() builds a connection, trades offer and answer and stores
 * it. Later events arrive through on_ice_connection_change, on_negotiation_needed_event and
 * on_orvo_recovered, which either restart ICE on the kept connection or publish anew. close()
 * clears the flag and unpublishes, so publish() does nothing until publish_if_needed() sets the
 * flag again.
 */
#include "orvo_client/publisher/media_publisher.h"

#include "webrtc_async/listener.h"

namespace orvo_client {
namespace {

using orvo::publisher::SignalPublisher;
using webrtc_async::RtcSdpType;

// The camera's simulcast layers: announced in PUBLISH and given to its
// connection.
constexpr std::uint32_t kCameraSubstreams = 3;

// Each kind gets its own PublisherType and its own client.clone(); Screen leaves the switch and
// reaches the return below, as would any value outside the three kinds.
SignalPublisher make_signal_publisher(MediaPublisherKind kind, const orvo::OrvoClient& client) {
  using orvo::data::PublisherType;
  switch (kind) {
    case MediaPublisherKind::Camera:
      return SignalPublisher(client.clone(), PublisherType::Normal, kCameraSubstreams, std::nullopt, true);
    case MediaPublisherKind::Microphone:
      return SignalPublisher(client.clone(), PublisherType::Audio, std::nullopt, true, std::nullopt);
    case MediaPublisherKind::Screen:
      break;
  }
  return SignalPublisher(client.clone(), PublisherType::Screen, 1, true, true);
}

// Must agree with make_signal_publisher: camera 3, microphone 0, and 1 for Screen or any other
// value, which also reaches the final return.
std::uint32_t connection_substreams(MediaPublisherKind kind) {
  switch (kind) {
    case MediaPublisherKind::Camera: return kCameraSubstreams;
    case MediaPublisherKind::Microphone: return 0;
    case MediaPublisherKind::Screen: break;
  }
  return 1;
}

}  // namespace

// Any value other than Pause prints as "Resume".
std::string_view debug(PauseAction action) { return action == PauseAction::Pause ? "Pause" : "Resume"; }

// signal_publisher reads the parameter client, which client_ also takes by move, so
// signal_publisher must be declared before client_ in the class, since members are initialised in
// declaration order.
MediaPublisherBase::MediaPublisherBase(MediaPublisherKind kind,
                                       webrtc_async::PeerConnectionContext context,
                                       CandidateSender candidate_sender, orvo::OrvoClient client)
    : signal_publisher(make_signal_publisher(kind, client)),
      kind_(kind),
      context_(std::move(context)),
      candidate_sender_(std::move(candidate_sender)),
      client_(std::move(client)) {}

// Empty while no connection is stored, for example before the first connect() or after
// unpublish().
std::optional<std::uint64_t> MediaPublisherBase::pc_id() const {
  if (!peer_connection) return std::nullopt;
  return peer_connection->pc_id();
}

// Setting the flag first is what lets a publisher that was closed publish again; the result is
// publish()'s own.
asio::awaitable<ClientResult<bool>> MediaPublisherBase::publish_if_needed() {
  enabled = true;
  co_return co_await publish();
}

// Returns true only when a new publication and connection were made. It returns false when the
// publisher is disabled, or when an active publication with a stored connection is kept, restarted
// or not.
asio::awaitable<ClientResult<bool>> MediaPublisherBase::publish() {
  if (!enabled) co_return false;
  if (signal_publisher.is_active()) {
    if (peer_connection) {
      // The ICE state is queried anew here, so a failure already past by now causes no restart.
      auto state = co_await peer_connection->pc.ice_connection_state();
      if (!state) co_return pelora::unexpected(OrvoClientError(std::move(state.error())));
      // Restart when ICE failed or a renegotiation is still pending: a connected state with
      // renegotiate set still goes through restart_ice.
      if (*state == webrtc::IceConnectionState::IceConnectionFailed || peer_connection->renegotiate) {
        auto restarted = co_await restart_ice(*peer_connection, signal_publisher);
        if (!restarted) co_return pelora::unexpected(std::move(restarted.error()));
      }
      // False even after a restart: nothing new was published.
      co_return false;
    }
    // A publication whose connection is gone is closed before a new one.
    auto closed = co_await unpublish();
    if (!closed) co_return pelora::unexpected(std::move(closed.error()));
  }

  // The acknowledgement's session id becomes the key of the connection's event listener in
  // connect().
  auto ack = co_await signal_publisher.publish();
  if (!ack) co_return pelora::unexpected(OrvoClientError(std::move(ack.error())));
  auto connected = co_await connect(ack->session_id.value);
  if (!connected) {
    // What the server still holds goes; the set-up's error is the one that counts.
    (void)co_await signal_publisher.close();
    co_return pelora::unexpected(std::move(connected.error()));
  }
  co_return true;
}

// Builds the connection and runs one offer/answer exchange; only a fully set-up connection is
// stored, and any failure leaves peer_connection as it was.
asio::awaitable<ClientResult<void>> MediaPublisherBase::connect(std::string session_id) {
  const bool svc = client_.session_flag();
  // Taken as an owned string so it stays valid across the awaits below.
  std::string client_id = client_.session()->client_id;
  auto executor = co_await asio::this_coro::executor;
  // Spawned on this coroutine's executor and handed to the new connection, which then owns it.
  auto events = webrtc_async::spawn_pc_event_listener(executor, make_listener(std::move(session_id)));
  // Worked values: camera gives non_camera 0 and screen 0, microphone gives 1 and 0, screen gives
  // 1 and 1.
  const std::uint8_t non_camera = kind_ != MediaPublisherKind::Camera ? 1 : 0;
  const std::uint8_t screen = kind_ == MediaPublisherKind::Screen ? 1 : 0;
  auto created = co_await context_.create_peer_connection(
      std::move(events), non_camera, connection_substreams(kind_), svc ? 1 : 0, screen,
      std::move(client_id), candidate_sender_.id_text());
  if (!created) co_return pelora::unexpected(OrvoClientError(std::move(created.error())));
  // Released on every early return below: that ends its runner and listener.
  webrtc_async::PeerConnection pc = std::move(*created);

  // Only the Microphone kind opens the device here, and only when wanted_audio() compares equal to
  // false; any other value skips it.
  if (kind_ == MediaPublisherKind::Microphone && signal_publisher.wanted_audio() == false) {
    auto opened = co_await pc.open_microphone();
    if (!opened) co_return pelora::unexpected(OrvoClientError(std::move(opened.error())));
  }
  auto offer = co_await pc.create_offer(false);
  if (!offer) co_return pelora::unexpected(OrvoClientError(std::move(offer.error())));

  // svc_offer is true only when the session flag is on and the connection itself reports SVC;
  // otherwise the plain offer path below is taken.
  bool svc_offer = false;
  if (svc) {
    auto is_svc = co_await pc.is_svc();
    if (!is_svc) co_return pelora::unexpected(OrvoClientError(std::move(is_svc.error())));
    svc_offer = *is_svc;
  }
  // One optional for both branches, so the single check below covers either answer; each branch
  // emplaces it, so it is never empty at that check.
  std::optional<orvo::OrvoClient::Result<orvo::data::SessionDescription>> answer;
  if (svc_offer) {
    // The mindex is signed here and narrowed below only after the negative check.
    auto mindex = co_await pc.video_mindex();
    if (!mindex) co_return pelora::unexpected(OrvoClientError(std::move(mindex.error())));
    // The wire takes an unsigned index: a negative one would go out as 4294967295.
    if (*mindex < 0) {
      co_return pelora::unexpected(OrvoClientError(
          webrtc_async::WebrtcAsyncError(webrtc::WebrtcError(webrtc::WebrtcError::InvalidParam))));
    }
    auto mode = co_await pc.video_svc_mode();
    if (!mode) co_return pelora::unexpected(OrvoClientError(std::move(mode.error())));
    answer.emplace(co_await signal_publisher.send_svc_offer(*offer, static_cast<std::uint32_t>(*mindex),
                                                            std::move(*mode)));
  } else {
    answer.emplace(co_await signal_publisher.send_offer(*offer));
  }
  // *answer is the server's reply; its error turns into this call's error before any description
  // is set.
  if (!*answer) co_return pelora::unexpected(OrvoClientError(std::move(answer->error())));

  // Only once the server has answered; its "type" is not looked at.
  auto local = co_await pc.set_local_description(RtcSdpType::Offer, std::move(*offer));
  if (!local) co_return pelora::unexpected(OrvoClientError(std::move(local.error())));
  // The server's SDP is moved out of the answer; it is applied after the local offer, as an
  // offer/answer exchange requires.
  auto remote = co_await pc.set_remote_description(RtcSdpType::Answer, std::move((*answer)->sdp));
  if (!remote) co_return pelora::unexpected(OrvoClientError(std::move(remote.error())));

  peer_connection.reset();  // an older record goes first
  // A new record starts with renegotiate clear.
  peer_connection.emplace(PublisherConnection{std::move(pc), false});
  co_return ClientResult<void>{};
}

// The connection is dropped before the server is told, so it is gone even if the signal call
// fails.
asio::awaitable<ClientResult<void>> MediaPublisherBase::unpublish() {
  peer_connection.reset();
  auto done = co_await signal_publisher.unpublish();
  if (!done) co_return pelora::unexpected(OrvoClientError(std::move(done.error())));
  co_return ClientResult<void>{};
}

// The event id is checked against the connection first, so a negotiation event that is no longer
// current returns success with nothing done.
asio::awaitable<ClientResult<void>> MediaPublisherBase::on_negotiation_needed_event(
    std::uint32_t event_id) {
  if (!peer_connection) co_return ClientResult<void>{};
  auto current = co_await peer_connection->pc.negotiation_needed(event_id);
  if (!current) co_return pelora::unexpected(OrvoClientError(std::move(current.error())));
  if (!*current) co_return ClientResult<void>{};
  // Set before the restart so that restart_ice takes its full offer path; if that fails, the flag
  // stays set for publish() to retry.
  peer_connection->renegotiate = true;
  co_return co_await restart_ice(*peer_connection, signal_publisher);
}

// Two modes: without a pending renegotiation only the local connection restarts ICE; with one, a
// fresh offer goes through the server's restart and both descriptions are set again.
asio::awaitable<ClientResult<void>> MediaPublisherBase::restart_ice(PublisherConnection& connection,
                                                                    SignalPublisher& signal) {
  if (!connection.renegotiate) {
    auto restarted = co_await connection.pc.restart_ice();
    if (!restarted) co_return pelora::unexpected(OrvoClientError(std::move(restarted.error())));
    co_return ClientResult<void>{};
  }
  // Any failure below leaves `renegotiate` set: the next restart tries again.
  auto offer = co_await connection.pc.create_offer(false);
  if (!offer) co_return pelora::unexpected(OrvoClientError(std::move(offer.error())));
  auto answer = co_await signal.restart_ice(*offer);
  if (!answer) co_return pelora::unexpected(OrvoClientError(std::move(answer.error())));
  auto local = co_await connection.pc.set_local_description(RtcSdpType::Offer, std::move(*offer));
  if (!local) co_return pelora::unexpected(OrvoClientError(std::move(local.error())));
  auto remote = co_await connection.pc.set_remote_description(RtcSdpType::Answer, std::move(answer->sdp));
  if (!remote) co_return pelora::unexpected(OrvoClientError(std::move(remote.error())));
  // Cleared only after both descriptions are in place.
  connection.renegotiate = false;
  co_return ClientResult<void>{};
}

// The flag is cleared first, so any later publish() returns false until publish_if_needed().
asio::awaitable<ClientResult<void>> MediaPublisherBase::close() {
  enabled = false;
  co_return co_await unpublish();
}

// Passes both flags to the signal publisher as they are; this call yields no result.
asio::awaitable<void> MediaPublisherBase::update_media_state(orvo::publisher::MuteFlag audio,
                                                             orvo::publisher::MuteFlag video) {
  co_await signal_publisher.update_media_state(audio, video);
}

// Only a failed state acts. With a live publication and connection, publish() queries the state
// again and restarts ICE; its bool result is dropped here.
asio::awaitable<ClientResult<void>> MediaPublisherBase::on_ice_connection_change(
    webrtc::IceConnectionState state) {
  if (state != webrtc::IceConnectionState::IceConnectionFailed) co_return ClientResult<void>{};
  auto published = co_await publish();
  if (!published) co_return pelora::unexpected(std::move(published.error()));
  co_return ClientResult<void>{};
}

// client_ gets a clone and the signal publisher the original, so later connects and signalling
// both use the recovered client.
asio::awaitable<ClientResult<bool>> MediaPublisherBase::on_orvo_recovered(
    orvo::OrvoClient client, const RecoveredSessionIds& recovered) {
  client_ = client.clone();
  co_await signal_publisher.set_client(std::move(client));
  const auto* live = signal_publisher.is_active() ? signal_publisher.publication() : nullptr;
  // With no live publication, or one whose session id is not among the recovered ones, it is
  // unpublished so that publish() below builds a new one; a surviving one is kept and only
  // checked.
  if (!live || !recovered.contains(live->session_id)) {
    auto gone = co_await unpublish();
    if (!gone) co_return pelora::unexpected(std::move(gone.error()));
  }
  auto published = co_await publish();
  if (!published) co_return pelora::unexpected(std::move(published.error()));
  // Runs only when publish() succeeded; the returned bool is true only if a new publication was
  // made.
  co_await signal_publisher.sync_media_state();
  co_return *published;
}

// Converts the signal publisher's error into the client error type; success carries no value.
asio::awaitable<ClientResult<void>> MediaPublisherBase::refresh_video_media_state() {
  auto done = co_await signal_publisher.refresh_video_media_state();
  if (!done) co_return pelora::unexpected(OrvoClientError(std::move(done.error())));
  co_return ClientResult<void>{};
}

}  // namespace orvo_client
