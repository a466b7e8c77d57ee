/*
 * Turns the viewer's subscription into signalling requests through an OrvoClient. SignalSubscriber
 * holds the target, the pause and layer wishes, the client for new requests, and at most one
 * Subscription, which exists only between a SUBSCRIBE answered by an offer and the next
 * unsubscribe or a failed answer. A Subscription records what the server was last told and a
 * pending flag for each change it still owes; sync_stream_state resends those owed changes, pause
 * state first, then layer. Failures of fire-and-forget steps are logged unless the connection was
 * lost.
 */
#include "orvo/subscriber/signal_subscriber.h"

#include "mlog/log.h"

namespace orvo {
namespace {

// Log target shared by every record this file writes.
constexpr const char* kTarget = "orvo::subscriber";

// A lost connection is left to the recovery and not logged.
void log_unless_lost(const OrvoClient::Result<void>& result, const char* prefix) {
  // Successes and connection failures are both silent here; only other errors, such as a server
  // refusal or an already closed client, produce an error record.
  if (!result && !result.error().is_connection_failure()) {
    MLOG_ERROR(kTarget, "{}{}", prefix, result.error().display());
  }
}

// Pairs the SUBSCRIBE body with the Subscription it would open, so both are filled from one target
// in one pass.
struct Request {
  data::req::Subscribe request;
  Subscription subscription;
};

// The SUBSCRIBE of a target and the subscription it opens, but for the
// session id and client.
Request request_for(const SubscribeTarget& target, data::SpatialLayer layer,
                    const OrvoClient& client) {
  // Aggregate order is session_id, publisher_id, user_id, client, paused, pause_pending,
  // layer_pending, subscriber_type, layer; a new subscription therefore starts unpaused with
  // nothing owed, whatever the viewer's pause wish is.
  Request r{{}, Subscription{{}, {}, {}, client, false, false, false, std::nullopt, layer}};
  if (auto* n = std::get_if<SubscribeTarget::Normal>(&target.kind)) {
    r.request.subscriber_type = data::PublisherType::Normal;
    r.request.publishers.push_back(
        {n->publisher_id.value, n->user_id.value, data::SubscribeOptions::for_layer(layer)});
    r.subscription.publisher_id = n->publisher_id;
    r.subscription.user_id = n->user_id;
    r.subscription.subscriber_type = data::PublisherType::Normal;
  } else if (auto* s = std::get_if<SubscribeTarget::Screen>(&target.kind)) {
    // A screen publisher is requested with its id only: no user id and no options in the request,
    // and subscriber_type stays empty in both the request and the record.
    r.request.publishers.push_back({s->publisher_id.value, {}, std::nullopt});
    r.subscription.publisher_id = s->publisher_id;
    r.subscription.user_id = s->user_id;
    // The layer wish is ignored for screens and audio; the record keeps Low so change_layer never
    // sends for them.
    r.subscription.layer = data::SpatialLayer::Low;
  } else {
    // Mixed audio names no publisher: the request has an empty publisher list and the record a
    // fixed user id.
    r.request.subscriber_type = data::PublisherType::Audio;
    r.subscription.user_id = data::UserId{"GLOBAL_AUDIO"};
    r.subscription.subscriber_type = data::PublisherType::Audio;
    r.subscription.layer = data::SpatialLayer::Low;
  }
  return r;
}

}  // namespace

// Returns the empty string for the Audio alternative.
std::string SubscribeTarget::user_id() const {
  if (auto* n = std::get_if<Normal>(&kind)) return n->user_id.value;
  if (auto* s = std::get_if<Screen>(&kind)) return s->user_id.value;
  return {};
}

asio::awaitable<void> Subscription::set_paused(bool wanted) {
  // The wish is stored before the wait, so a failed send still leaves paused matching the viewer's
  // intent; pause_pending then makes sync_stream_state retry it.
  paused = wanted;
  auto sent = co_await sync_paused();
  pause_pending = !sent;
  log_unless_lost(sent, "pause/resume failed! ");
}

asio::awaitable<OrvoClient::Result<void>> Subscription::sync_paused() const {
  // Sends PAUSE_STREAM or RESUME_STREAM from the stored flag rather than from an argument, so a
  // retry repeats whatever was last wanted.
  if (paused) co_return co_await client.pause_stream(session_id.value, publisher_id.value);
  co_return co_await client.resume_stream(session_id.value, publisher_id.value);
}

asio::awaitable<OrvoClient::Result<void>> Subscription::change_layer(data::SpatialLayer wanted) {
  layer = wanted;
  // Screen and audio subscriptions report success without sending; the layer is still stored.
  if (subscriber_type != data::PublisherType::Normal) co_return OrvoClient::Result<void>{};
  auto sent = co_await sync_layer();
  // Only a connection failure sets the flag. Any other error, for example an already closed
  // client, leaves layer_pending as it was and is returned to the caller.
  if (sent) {
    layer_pending = false;
  } else if (sent.error().is_connection_failure()) {
    layer_pending = true;
  }
  co_return sent;
}

asio::awaitable<OrvoClient::Result<void>> Subscription::sync_layer() const {
  co_return co_await client.change_stream(session_id.value, publisher_id.value, user_id.value,
                                          layer);
}

asio::awaitable<OrvoClient::Result<data::SubscribeOffer>> SignalSubscriber::subscribe() {
  // Ending the previous subscription first keeps at most one live; its failure does not stop the
  // new SUBSCRIBE.
  co_await unsubscribe();
  // The new subscription gets its own clone of the current client, which set_client can later
  // replace.
  auto r = request_for(target_, layer_, client_.clone());
  data::OrvoReq req{std::move(r.request)};
  auto reply = co_await r.subscription.client.request(req);
  if (!reply) co_return pelora::unexpected(std::move(reply.error()));
  auto* offer = std::get_if<data::SubscribeOffer>(&*reply);
  // Any reply other than SUBSCRIBE_OFFER becomes an error carrying that reply, and no subscription
  // is stored.
  if (!offer) co_return pelora::unexpected(OrvoError::unexpected_reply(std::move(*reply)));
  r.subscription.session_id = offer->session_id;
  // Stored only after the offer is in hand, so every failure path above leaves subscription_
  // empty.
  subscription_.emplace(std::move(r.subscription));
  co_return std::move(*offer);
}

asio::awaitable<void> SignalSubscriber::unsubscribe() {
  if (!subscription_) co_return;
  // Out before the first wait: an abandoned unsubscribe does not bring it back.
  Subscription old = std::move(*subscription_);
  subscription_.reset();
  // UNSUBSCRIBE goes through the subscriber's current client, not through the one stored in the
  // old record.
  old.client = client_.clone();
  auto done = co_await old.client.unsubscribe(old.session_id.value, old.publisher_id.value,
                                              old.subscriber_type);
  // A failed UNSUBSCRIBE is only warned about; the subscription is already gone either way.
  if (!done) MLOG_WARN(kTarget, "drop old subscriber: {}", done.error().display());
}

asio::awaitable<void> SignalSubscriber::set_publisher(SubscribeTarget target) {
  // No SUBSCRIBE is sent here; the caller must call subscribe() for the new target.
  target_ = std::move(target);
  co_await unsubscribe();
}

void SignalSubscriber::set_client(OrvoClient client) {
  // client_ keeps a clone, and the argument itself moves into the live subscription.
  client_ = client.clone();
  if (subscription_) subscription_->client = std::move(client);
}

asio::awaitable<void> SignalSubscriber::set_paused(bool paused) {
  // Without a subscription the wish is only stored. It is applied after the next send_answer, not
  // by subscribe().
  paused_ = paused;
  if (subscription_) co_await subscription_->set_paused(paused);
}

asio::awaitable<OrvoClient::Result<void>> SignalSubscriber::change_layer(data::SpatialLayer layer) {
  layer_ = layer;
  if (!subscription_) co_return OrvoClient::Result<void>{};
  co_return co_await subscription_->change_layer(layer);
}

asio::awaitable<void> SignalSubscriber::sync_stream_state() {
  if (!subscription_) co_return;
  if (subscription_->pause_pending) {
    auto sent = co_await subscription_->sync_paused();
    // On failure the flag stays set for the next sync. A failure does not stop the layer step that
    // follows.
    if (sent) subscription_->pause_pending = false;
    log_unless_lost(sent, "pause/resume failed! ");
  }
  // subscription_ is checked again after the first wait before the layer step reads it.
  if (subscription_ && subscription_->layer_pending) {
    auto sent = co_await subscription_->sync_layer();
    if (sent) subscription_->layer_pending = false;
    log_unless_lost(sent, "change layer failed! ");
  }
}

asio::awaitable<OrvoClient::Result<void>> SignalSubscriber::send_answer(std::string sdp) {
  // The wish is read before any wait, so the pause that follows uses the value current when the
  // answer was started.
  const bool paused = paused_;
  if (!subscription_) co_return pelora::unexpected(OrvoError{error::NoActiveSubscriber{}});
  // The call runs on a local copy of the client rather than through subscription_.
  auto client = subscription_->client;
  auto sent =
      co_await client.send_subscribe_answer(subscription_->session_id.value, std::move(sdp), true);
  if (!sent) {
    // A failed answer drops the subscription locally without sending UNSUBSCRIBE.
    subscription_.reset();
    co_return sent;
  }
  // A new subscription starts unpaused, so a paused wish is sent now. If that pause fails, it is
  // only owed and logged, and the answer still reports success.
  if (paused && subscription_) co_await subscription_->set_paused(true);
  co_return OrvoClient::Result<void>{};
}

asio::awaitable<OrvoClient::Result<void>> SignalSubscriber::send_restart_answer(std::string sdp) {
  if (!subscription_) co_return pelora::unexpected(OrvoError{error::NoActiveSubscriber{}});
  auto client = subscription_->client;
  // The false flag selects the notify form, which returns once sent; the subscription is kept
  // whatever the result.
  co_return co_await client.send_subscribe_answer(subscription_->session_id.value, std::move(sdp),
                                                  false);
}

asio::awaitable<OrvoClient::Result<data::SubscribeOffer>> SignalSubscriber::request_ice_restart() {
  if (!subscription_) co_return pelora::unexpected(OrvoError{error::NoActiveSubscriber{}});
  auto client = subscription_->client;
  co_return co_await client.restart_subscriber_ice(subscription_->session_id.value);
}

}  // namespace orvo
