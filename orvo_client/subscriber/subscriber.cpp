/*
 * Applies the server's offers to a subscriber's receiving connection and builds the signalling
 * target for each media type. `answer` sets the remote offer, creates and sets the local answer,
 * and sends it. `restart_ice` either restarts ICE locally or, while a negotiation is pending, asks
 * the server for a new offer and answers it through `answer`. Both stop at the first failed step
 * and leave the earlier steps in place.
 */
#include "orvo_client/subscriber/subscriber.h"

#include "orvo_client/subscriber/media_subscriber.h"

namespace orvo_client {

asio::awaitable<ClientResult<void>> answer(orvo::SignalSubscriber& signal,
                                           webrtc_async::PeerConnection pc, std::string offer,
                                           bool new_subscription) {
  auto remote =
      co_await pc.set_remote_description(webrtc_async::RtcSdpType::Offer, std::move(offer));
  if (!remote) co_return pelora::unexpected(OrvoClientError(std::move(remote.error())));
  auto local_answer = co_await pc.create_answer();
  if (!local_answer) co_return pelora::unexpected(OrvoClientError(std::move(local_answer.error())));
  auto local = co_await pc.set_local_description(webrtc_async::RtcSdpType::Answer, *local_answer);
  if (!local) co_return pelora::unexpected(OrvoClientError(std::move(local.error())));
  orvo::OrvoClient::Result<void> sent;
  // A new subscription's answer goes out through `send_answer`, and a restart's through
  // `send_restart_answer`.
  if (new_subscription) {
    sent = co_await signal.send_answer(std::move(*local_answer));
  } else {
    sent = co_await signal.send_restart_answer(std::move(*local_answer));
  }
  if (!sent) co_return pelora::unexpected(OrvoClientError(std::move(sent.error())));
  co_return ClientResult<void>{};
}

asio::awaitable<ClientResult<void>> restart_ice(PcInfo& pc_info, orvo::SignalSubscriber& signal) {
  auto pc = pc_info.pc;
  // No pending negotiation means only a local restart, and the flag stays as it is.
  if (!pc_info.negotiation_pending) {
    auto restarted = co_await pc.restart_ice();
    if (!restarted) co_return pelora::unexpected(OrvoClientError(std::move(restarted.error())));
    co_return ClientResult<void>{};
  }
  auto offer = co_await signal.request_ice_restart();
  if (!offer) co_return pelora::unexpected(OrvoClientError(std::move(offer.error())));
  auto answered = co_await answer(signal, pc, std::move(offer->session_description.sdp), false);
  if (!answered) co_return answered;
  // The flag is cleared only after the answer is sent. On any earlier failure the next restart
  // goes through the server again.
  pc_info.negotiation_pending = false;
  co_return ClientResult<void>{};
}

}  // namespace orvo_client

namespace orvo_client {

orvo::SignalSubscriber MediaTarget::signal(const orvo::OrvoClient& client) const {
  if (auto* n = std::get_if<Normal>(&kind)) {
    return {orvo::SubscribeTarget::normal(n->publisher_id.value, n->user_id.value), client,
            n->layer};
  }
  // Only a normal target carries its own first layer. Screen and audio always start at Low.
  if (auto* s = std::get_if<Screen>(&kind)) {
    return {orvo::SubscribeTarget::screen(s->publisher_id.value, s->user_id.value), client,
            orvo::data::SpatialLayer::Low};
  }
  return {orvo::SubscribeTarget::audio(), client, orvo::data::SpatialLayer::Low};
}

}  // namespace orvo_client
