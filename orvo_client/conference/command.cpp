// The host's peer-screen commands: open, close, pause and resume the one
// peer screen shown at a time.
#include "orvo_client/conference/conference.h"

namespace orvo_client {
namespace {

constexpr std::string_view kCommand = "orvo_client::conference::inner::command";

// The body of close_peer_screen; the open runs it too before a new receiver.
void close_screen(ConferenceInner& c, const std::optional<std::string>& user_id) {
  MLOG_INFO(kCommand, "close_peer_screen");
  auto receiver = std::exchange(c.peer_screen, std::nullopt);
  if (!receiver) {
    MLOG_WARN(kCommand, "The peer screen is not open");
    return;
  }
  if (user_id && *user_id != receiver->user_id().value) {
    MLOG_WARN(kCommand, "receiver userId({}) != {}", receiver->user_id().value, *user_id);
    c.peer_screen = std::move(receiver);
    return;
  }
  // The state an ended receiver reports; its own final Closed is then stale.
  if (auto participant = c.members.participant(receiver->user_id());
      participant && (*participant)->screen)
    (*participant)->screen->receive_state = static_cast<std::uint8_t>(AvReceiveState::Closed);
  receiver->close();
  // Releasing the only strong address ends the receiver's task.
}

ClientResult<void> open_screen(ConferenceInner& c, const asio::any_io_executor& executor,
                               const std::string& user_id, webrtc::RtcObject renderer) {
  if (c.peer_screen && c.peer_screen->user_id().value == user_id)
    return c.peer_screen->add_video_render(std::move(renderer));
  close_screen(c, std::nullopt);
  auto participant = c.members.participant(orvo::data::UserId{user_id});
  if (!participant || !(*participant)->screen)
    return pelora::unexpected(OrvoClientError::unpermitted("Peer screen isn't open"));
  const ScreenPublisher& screen = *(*participant)->screen;
  AvReceiver receiver(executor,
                      {c.pc_context, c.client.clone(), c.candidate_sender.clone(), c.listener,
                       av_event_sink(c.self), screen.user_id, screen.session_id, 1,
                       layer_count(screen.label), VideoLayer::RECOMMEND, AvMediaType::Screen,
                       std::move(renderer), std::nullopt, c.pause_watch.subscribe()});
  if (auto pulled = receiver.pull(); !pulled) return pulled;
  c.peer_screen = std::move(receiver);
  return {};
}

ClientResult<void> control_screen(ConferenceInner& c, const std::optional<std::string>& user_id,
                                  PauseAction action, AnswerSender receiver_answer) {
  if (!c.peer_screen)
    return pelora::unexpected(OrvoClientError::unpermitted("Please open the peer screen first"));
  if (user_id && *user_id != c.peer_screen->user_id().value)
    return pelora::unexpected(OrvoClientError::not_find_user(*user_id));
  // The receiver answers the caller itself once it has carried the action
  // out; the conference does not wait for it.
  return c.peer_screen->post_pause(action == PauseAction::Pause, std::move(receiver_answer));
}

}  // namespace

asio::awaitable<void> ConferenceInner::open_peer_screen(std::string user_id, webrtc::RtcObject renderer,
                                                        AnswerSender answer) {
  MLOG_INFO(kCommand, "open_peer_screen {}", user_id);
  auto executor = co_await asio::this_coro::executor;
  answer.send(open_screen(*this, executor, user_id, std::move(renderer)));
}

asio::awaitable<void> ConferenceInner::close_peer_screen(std::optional<std::string> user_id,
                                                         AnswerSender answer) {
  close_screen(*this, user_id);
  answer.send({});
  co_return;
}

asio::awaitable<void> ConferenceInner::control_peer_screen(std::optional<std::string> user_id,
                                                           PauseAction action, AnswerSender answer,
                                                           AnswerSender receiver_answer) {
  MLOG_INFO(kCommand, "control_peer_screen {}", debug(action));
  answer.send(control_screen(*this, user_id, action, std::move(receiver_answer)));
  co_return;
}

}  // namespace orvo_client
