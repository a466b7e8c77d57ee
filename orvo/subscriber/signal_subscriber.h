// SignalSubscriber: the signalling side of one media subscription. It keeps
// what is subscribed, the one subscription the server granted, the client of
// new requests, and the viewer's two wishes (paused, layer), which outlive
// every subscription. A Subscription keeps what the server was last told and
// a pending flag for each change still owed to it; after a recovery the
// owner hands over the new client and sync_stream_state sends what is owed.
//
//   SignalSubscriber signal(SubscribeTarget::normal(pub, user), client, SpatialLayer::Mid);
//   auto offer = co_await signal.subscribe();   // UNSUBSCRIBE of an old one, SUBSCRIBE
//   ... answer the offer on a receiving connection, then signal.send_answer(answer) ...
//   co_await signal.set_paused(true);           // PAUSE_STREAM
//
// No lock: its owner runs one operation at a time and holds the record
// across every wait.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "orvo/data/comm.h"
#include "orvo/data/id.h"
#include "orvo/data/resp.h"
#include "orvo/session/orvo_client.h"

namespace orvo {

struct SubscribeTarget {
  // A peer's camera publication.
  struct Normal {
    data::PublisherId publisher_id;
    data::UserId user_id;
  };
  // A peer's screen publication.
  struct Screen {
    data::PublisherId publisher_id;
    data::UserId user_id;
  };
  // The conference's mixed audio.
  struct Audio {};

  std::variant<Normal, Screen, Audio> kind;

  static SubscribeTarget normal(std::string publisher_id, std::string user_id) {
    return {Normal{{std::move(publisher_id)}, {std::move(user_id)}}};
  }
  static SubscribeTarget screen(std::string publisher_id, std::string user_id) {
    return {Screen{{std::move(publisher_id)}, {std::move(user_id)}}};
  }
  static SubscribeTarget audio() { return {Audio{}}; }

  // The publishing user's id; empty for the mixed audio.
  std::string user_id() const;
};

// One subscription the server granted, with what it was last told.
struct Subscription {
  data::PublisherId session_id;
  data::PublisherId publisher_id;  // empty for the mixed audio
  data::UserId user_id;            // "GLOBAL_AUDIO" for the mixed audio
  OrvoClient client;               // every request of this subscription goes through it
  bool paused = false;
  bool pause_pending = false;
  bool layer_pending = false;
  std::optional<data::PublisherType> subscriber_type;  // normal, audio, or none for a screen
  data::SpatialLayer layer = data::SpatialLayer::Low;

  // Stores `paused` and sends it; a failure leaves it pending and, unless
  // the connection is lost, is logged. Never fails.
  asio::awaitable<void> set_paused(bool paused);
  // PAUSE_STREAM or RESUME_STREAM by `paused`; changes nothing.
  asio::awaitable<OrvoClient::Result<void>> sync_paused() const;
  // Stores the layer; CHANGE_STREAM for a normal subscription only. A lost
  // connection leaves it pending; every error is returned.
  asio::awaitable<OrvoClient::Result<void>> change_layer(data::SpatialLayer layer);
  // CHANGE_STREAM with the stored layer; changes nothing.
  asio::awaitable<OrvoClient::Result<void>> sync_layer() const;
};

class SignalSubscriber {
 public:
  // Keeps a clone of `client`; no subscription, not paused.
  SignalSubscriber(SubscribeTarget target, const OrvoClient& client, data::SpatialLayer layer)
      : target_(std::move(target)), client_(client.clone()), layer_(layer) {}

  // Unsubscribes a subscription held, then SUBSCRIBE for the target through
  // a clone of the client; the new subscription is kept on SUBSCRIBE_OFFER.
  asio::awaitable<OrvoClient::Result<data::SubscribeOffer>> subscribe();
  // Takes the subscription out and sends UNSUBSCRIBE for it; a failure
  // other than a lost connection (which is kept for the recovery) is only
  // logged. Without a subscription nothing is sent.
  asio::awaitable<void> unsubscribe();
  asio::awaitable<void> close() { return unsubscribe(); }
  // The new target counts from the next subscribe; the old subscription is
  // unsubscribed now.
  asio::awaitable<void> set_publisher(SubscribeTarget target);
  // The client of new requests, and of the subscription when there is one.
  void set_client(OrvoClient client);
  // The wish; with a subscription it is sent at once.
  asio::awaitable<void> set_paused(bool paused);
  // The wish; with a subscription it is sent (normal subscriptions only).
  asio::awaitable<OrvoClient::Result<void>> change_layer(data::SpatialLayer layer);
  // Sends what the subscription still owes: the pause state, then the layer.
  asio::awaitable<void> sync_stream_state();

  // SUBSCRIBE_ANSWER of a new subscription, confirmed by SUCCESS; a failure
  // drops the subscription (no UNSUBSCRIBE). A paused wish then pauses it.
  asio::awaitable<OrvoClient::Result<void>> send_answer(std::string sdp);
  // SUBSCRIBE_ANSWER after an ICE restart, as a notify; keeps the subscription.
  asio::awaitable<OrvoClient::Result<void>> send_restart_answer(std::string sdp);
  // RESTART_ICE of the subscription; the server's new offer.
  asio::awaitable<OrvoClient::Result<data::SubscribeOffer>> request_ice_restart();

  const SubscribeTarget& target() const { return target_; }
  const std::optional<Subscription>& subscription() const { return subscription_; }
  std::optional<Subscription>& subscription() { return subscription_; }
  const OrvoClient& client() const { return client_; }
  bool paused() const { return paused_; }
  data::SpatialLayer layer() const { return layer_; }

 private:
  SubscribeTarget target_;
  std::optional<Subscription> subscription_;
  OrvoClient client_;
  bool paused_ = false;
  data::SpatialLayer layer_;
};

}  // namespace orvo
