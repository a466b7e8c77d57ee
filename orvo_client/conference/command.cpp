// The host's peer-screen commands: open, close, pause and resume the one
// peer screen shown at a time.
#include "orvo_client/conference/conference.h"

namespace orvo_client {

// Placeholders until the commands are built: each answers Unknown.
asio::awaitable<void> ConferenceInner::open_peer_screen(std::string, webrtc::RtcObject,
                                                        AnswerSender answer) {
  answer.send(pelora::unexpected(OrvoClientError(client_error::Unknown{})));
  co_return;
}

asio::awaitable<void> ConferenceInner::close_peer_screen(std::optional<std::string>,
                                                         AnswerSender answer) {
  answer.send(pelora::unexpected(OrvoClientError(client_error::Unknown{})));
  co_return;
}

asio::awaitable<void> ConferenceInner::control_peer_screen(std::optional<std::string>, PauseAction,
                                                           AnswerSender answer, AnswerSender) {
  answer.send(pelora::unexpected(OrvoClientError(client_error::Unknown{})));
  co_return;
}

}  // namespace orvo_client
