// MediaSubscriber: the media side of one subscription, owned by a receiver's
// state S (which implements PcEventOwner) and used only on its task. `pull`
// brings the subscription to a working state: nothing while it is not
// wanted (`active`), an ICE restart of a live connection that needs one, or
// a new subscription with a new receiving connection.
//
//   MediaSubscriber<Inner> media(context, candidates, own_address.downgrade(), client,
//                                MediaTarget::normal("bob", "cam-7", SpatialLayer::Mid));
//   auto fresh = co_await media.start();     // true: a new connection is in pc_info()
//   ...
//   co_await media.close();
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

#include "mlog/log.h"
#include "orvo/subscriber/signal_subscriber.h"
#include "orvo_client/candidate_sender.h"
#include "orvo_client/client_error.h"
#include "orvo_client/subscriber/subscriber.h"
#include "orvo_client/webrtc_listener.h"
#include "runner/task_channel.h"
#include "webrtc_async/listener.h"
#include "webrtc_async/peer_connection_context.h"

namespace orvo_client {

// The stream a media subscriber receives, by its media type.
struct MediaTarget {
  struct Normal {
    orvo::data::UserId user_id;
    orvo::data::PublisherId publisher_id;
    orvo::data::SpatialLayer layer;  // the first layer wanted
  };
  struct Audio {};
  struct Screen {
    orvo::data::UserId user_id;
    orvo::data::PublisherId publisher_id;
  };
  // In the order of the media types (normal, audio, screen).
  std::variant<Normal, Audio, Screen> kind;

  static MediaTarget normal(std::string user_id, std::string publisher_id,
                            orvo::data::SpatialLayer layer) {
    return {Normal{{std::move(user_id)}, {std::move(publisher_id)}, layer}};
  }
  static MediaTarget screen(std::string user_id, std::string publisher_id) {
    return {Screen{{std::move(user_id)}, {std::move(publisher_id)}}};
  }
  static MediaTarget audio() { return {Audio{}}; }

  orvo::data::PublisherType media_type() const {
    return static_cast<orvo::data::PublisherType>(kind.index());
  }
  // The signalling target and its first layer.
  orvo::SignalSubscriber signal(const orvo::OrvoClient& client) const;
};

// S is the owner's state, which holds this record: it is complete only once
// the operations are used, so its PcEventOwner base is checked there.
template <class S>
class MediaSubscriber {
 public:
  MediaSubscriber(webrtc_async::PeerConnectionContext pc_context, CandidateSender candidate_sender,
                  runner::WeakTaskSender<S> owner, const orvo::OrvoClient& client,
                  const MediaTarget& target)
      : pc_context_(std::move(pc_context)),
        subscriber_(target.signal(client)),
        candidate_sender_(std::move(candidate_sender)),
        owner_(std::move(owner)),
        client_(client.clone()),
        media_type_(target.media_type()) {}

  // Wanted from now on; then pull.
  asio::awaitable<ClientResult<bool>> start() {
    active_ = true;
    co_return co_await pull();
  }

  // Success carries whether a new connection was stored in pc_info.
  asio::awaitable<ClientResult<bool>> pull() {
    if (!active_) co_return false;
    if (subscriber_.subscription()) {
      if (pc_info_) {
        auto pc = pc_info_->pc;
        auto state = co_await pc.ice_connection_state();
        if (!state) co_return pelora::unexpected(OrvoClientError(std::move(state.error())));
        if (*state == webrtc::IceConnectionState::IceConnectionFailed ||
            pc_info_->negotiation_pending) {
          auto restarted = co_await restart();
          if (!restarted) co_return pelora::unexpected(std::move(restarted.error()));
        }
        co_return false;
      }
      auto closed = co_await close_session();
      if (!closed) co_return pelora::unexpected(std::move(closed.error()));
    }
    auto offer = co_await subscriber_.subscribe();
    if (!offer) co_return pelora::unexpected(OrvoClientError(std::move(offer.error())));
    auto connected = co_await connect(std::move(*offer));
    if (!connected) {
      co_await subscriber_.close();
      co_return pelora::unexpected(std::move(connected.error()));
    }
    co_return true;
  }

  // Not wanted from now on; then close_session.
  asio::awaitable<ClientResult<void>> close() {
    active_ = false;
    co_return co_await close_session();
  }

  // Drops the connection first (which ends its event task), then ends the
  // subscription. Leaves `active` as it is.
  asio::awaitable<ClientResult<void>> close_session() {
    pc_info_.reset();
    co_await subscriber_.close();
    co_return ClientResult<void>{};
  }

  // A negotiation-needed event of the current connection: when the library
  // confirms it, the restart goes through the server.
  asio::awaitable<ClientResult<void>> on_negotiation_needed_event(std::uint32_t event_id) {
    if (!pc_info_) co_return ClientResult<void>{};
    auto pc = pc_info_->pc;
    auto needed = co_await pc.negotiation_needed(event_id);
    if (!needed) co_return pelora::unexpected(OrvoClientError(std::move(needed.error())));
    if (!*needed || !pc_info_) co_return ClientResult<void>{};
    pc_info_->negotiation_pending = true;
    co_return co_await restart();
  }

  // Only a failed connection is acted on: pull reads the state again.
  asio::awaitable<ClientResult<void>> on_ice_connection_change(
      webrtc::IceConnectionState new_state) {
    if (new_state != webrtc::IceConnectionState::IceConnectionFailed)
      co_return ClientResult<void>{};
    auto pulled = co_await pull();
    if (!pulled) co_return pelora::unexpected(std::move(pulled.error()));
    co_return ClientResult<void>{};
  }

  // The pause wish; with a session PAUSE_STREAM or RESUME_STREAM, whose
  // failures the signalling side handles.
  asio::awaitable<void> set_paused(bool paused) { co_await subscriber_.set_paused(paused); }

  asio::awaitable<ClientResult<void>> change_layer(orvo::data::SpatialLayer spatial_layer) {
    auto changed = co_await subscriber_.change_layer(spatial_layer);
    if (!changed) co_return pelora::unexpected(OrvoClientError(std::move(changed.error())));
    co_return ClientResult<void>{};
  }

  // Another publication of the same kind, counted from the next pull; the
  // connection is left to the owner, which closes before and starts after.
  asio::awaitable<void> set_publisher(orvo::OrvoClient client, orvo::data::UserId user_id,
                                      orvo::data::PublisherId publisher_id,
                                      orvo::data::SpatialLayer spatial_layer) {
    client_ = client.clone();
    subscriber_.set_client(std::move(client));
    switch (media_type_) {
      case orvo::data::PublisherType::Screen:
        co_await subscriber_.set_publisher(
            orvo::SubscribeTarget::screen(std::move(publisher_id.value), std::move(user_id.value)));
        break;
      case orvo::data::PublisherType::Audio:
        co_await subscriber_.set_publisher(orvo::SubscribeTarget::audio());
        break;
      default: {
        co_await subscriber_.set_publisher(
            orvo::SubscribeTarget::normal(std::move(publisher_id.value), std::move(user_id.value)));
        auto changed = co_await subscriber_.change_layer(spatial_layer);
        if (!changed)
          MLOG_ERROR("orvo_client::subscriber::subscriber", "change_layer failed({})",
                     OrvoClientError(std::move(changed.error())).display());
        break;
      }
    }
    co_await subscriber_.sync_stream_state();
  }

  // After a signalling recovery: a session the server kept is pulled on,
  // any other is replaced; then what the server is still owed is sent.
  asio::awaitable<ClientResult<bool>> on_orvo_recovered(
      orvo::OrvoClient client, std::shared_ptr<const std::unordered_set<std::string>> recovered) {
    client_ = client.clone();
    subscriber_.set_client(std::move(client));
    const auto& session = subscriber_.subscription();
    const bool kept = session && recovered && recovered->contains(session->session_id.value);
    if (!kept) {
      auto closed = co_await close_session();
      if (!closed) co_return pelora::unexpected(std::move(closed.error()));
    }
    auto pulled = co_await pull();
    if (!pulled) co_return pulled;
    co_await subscriber_.sync_stream_state();
    co_return pulled;
  }

  const PcInfo* pc_info() const { return pc_info_ ? &*pc_info_ : nullptr; }
  std::optional<std::uint64_t> pc_id() const {
    if (!pc_info_) return std::nullopt;
    return pc_info_->pc_id;
  }

  bool active() const { return active_; }
  orvo::data::PublisherType media_type() const { return media_type_; }
  orvo::SignalSubscriber& subscriber() { return subscriber_; }
  const orvo::SignalSubscriber& subscriber() const { return subscriber_; }

 private:
  // A new receiving connection for the offer of a new subscription; stored
  // only once the answer went through, in place of an older one.
  asio::awaitable<ClientResult<void>> connect(orvo::data::SubscribeOffer offer) {
    static_assert(std::derived_from<S, PcEventOwner>);
    auto handler = std::make_unique<WebrtcListener<S>>(offer.session_id.value,
                                                       candidate_sender_.clone(), owner_);
    auto listener = webrtc_async::spawn_pc_event_listener(co_await asio::this_coro::executor,
                                                          std::move(handler));
    const std::uint8_t screen = media_type_ == orvo::data::PublisherType::Screen ? 1 : 0;
    auto pc = co_await pc_context_.create_peer_connection(std::move(listener), 0, 0, 0, screen,
                                                          subscriber_.target().user_id(),
                                                          candidate_sender_.id_text());
    if (!pc) co_return pelora::unexpected(OrvoClientError(std::move(pc.error())));
    auto answered =
        co_await answer(subscriber_, *pc, std::move(offer.session_description.sdp), true);
    if (!answered) co_return answered;  // the new connection goes with `pc`
    const auto pc_id = pc->pc_id();
    pc_info_.reset();
    pc_info_.emplace(PcInfo{std::move(*pc), pc_id, false});
    co_return ClientResult<void>{};
  }

  asio::awaitable<ClientResult<void>> restart() {
    co_return co_await restart_ice(*pc_info_, subscriber_);
  }

  webrtc_async::PeerConnectionContext pc_context_;
  orvo::SignalSubscriber subscriber_;
  std::optional<PcInfo> pc_info_;
  CandidateSender candidate_sender_;
  runner::WeakTaskSender<S> owner_;
  orvo::OrvoClient client_;
  bool active_ = false;
  orvo::data::PublisherType media_type_;
};

}  // namespace orvo_client
