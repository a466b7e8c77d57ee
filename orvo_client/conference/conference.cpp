// The conference handle, the join and the conference task.
#include "orvo_client/conference/conference.h"

namespace orvo_client {

asio::awaitable<ClientResult<Conference::Joined>> Conference::join(
    webrtc_async::PeerConnectionContext /*pc_context*/, JoinParams /*params*/,
    orvo::SignalEnv /*env*/, std::shared_ptr<ConferenceListener> /*listener*/,
    runner::Timings /*timings*/) {
  co_return pelora::unexpected(OrvoClientError(client_error::Unknown{}));
}

}  // namespace orvo_client
