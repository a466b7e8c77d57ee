// Receivers' state reports turned into the peers' device states.
#include "orvo_client/conference/conference.h"

namespace orvo_client {

asio::awaitable<void> ConferenceInner::on_av_subscriber_event(AvSubscriberEvent /*event*/) {
  co_return;
}

}  // namespace orvo_client
