// The media side of a subscription's offer and answer: the server always
// offers, the receiving connection answers. `answer` applies an offer and
// sends the answer (a new subscription's as a request, a restart's as a
// notify); `restart_ice` restarts ICE on the receiving connection, locally
// or, while a negotiation is pending, through the server's new offer.
#pragma once

#include <cstdint>
#include <string>

#include "orvo/subscriber/signal_subscriber.h"
#include "orvo_client/client_error.h"
#include "webrtc_async/peer_connection.h"

namespace orvo_client {

// The receiving connection of a media subscriber.
struct PcInfo {
  webrtc_async::PeerConnection pc;
  std::uint64_t pc_id = 0;
  // The library confirmed a negotiation that the server has not completed
  // yet: the next restart goes through the server.
  bool negotiation_pending = false;
};

// Remote offer, local answer, then SUBSCRIBE_ANSWER: as a request when
// `new_subscription` (whose failure drops the subscription, and whose
// success re-applies a paused wish), else as a notify. The steps done stay
// done on a failure.
asio::awaitable<ClientResult<void>> answer(orvo::SignalSubscriber& signal,
                                           webrtc_async::PeerConnection pc, std::string offer,
                                           bool new_subscription);

// Without a pending negotiation only the connection's own ICE restart;
// with one RESTART_ICE, the answer to its offer, and the negotiation is no
// longer pending. A failure keeps it pending.
asio::awaitable<ClientResult<void>> restart_ice(PcInfo& pc_info, orvo::SignalSubscriber& signal);

}  // namespace orvo_client
