// The server's events: the member record, the senders and receivers
// concerned, and the listener.
#include "orvo_client/conference/conference.h"

namespace orvo_client {

asio::awaitable<void> ConferenceInner::on_server_event(orvo::data::OrvoEvents /*event*/) {
  co_return;
}

}  // namespace orvo_client
