// The conference handle, the join and the conference task.
#include "orvo_client/conference/conference.h"

#include "mlog/log.h"
#include "runner/spawn.h"

namespace orvo_client {

namespace {

// Log target for calls made on the caller's side of the handle.
constexpr std::string_view kConferenceHandle = "orvo_client::conference";
// Log target for the conference task itself.
constexpr std::string_view kConferenceInner = "orvo_client::conference::inner";

using Answer = runner::OneshotReceiver<ClientResult<void>>;

// Posts `op` (ConferenceInner&, AnswerSender -> awaitable<void>) on the
// normal queue; the answer's receiving end. Not a coroutine: the caller's
// lambda must not live across a suspension.
template <class F>
pelora::expected<Answer, runner::RunnerError> post_with_answer(const ConferenceAddress& address,
                                                               F op) {
  // The sending half moves into the posted closure, so only the operation run on the task can
  // answer, and the caller keeps the receiving half.
  auto slot = runner::oneshot<ClientResult<void>>();
  auto posted = address.post([op = std::move(op), tx = std::move(slot.first)](ConferenceInner& c) mutable {
    return op(c, std::move(tx));
  });
  // Posting fails once the mailbox is gone. The RunnerError is returned and nothing is awaited.
  if (!posted) return pelora::unexpected(posted.error());
  return std::move(slot.second);
}

// The answer, or RequestCancelled when the operation was dropped unrun.
asio::awaitable<ClientResult<void>> answer_of(pelora::expected<Answer, runner::RunnerError> posted) {
  // A failed post reaches the caller as the RunnerError variant of OrvoClientError.
  if (!posted) co_return pelora::unexpected(OrvoClientError(posted.error()));
  auto got = co_await posted->wait();
  // An empty wait means the sender was destroyed without sending, because the task dropped the
  // operation unrun. That case becomes RequestCancelled.
  if (!got) co_return pelora::unexpected(OrvoClientError(runner::RunnerError::RequestCancelled));
  co_return std::move(*got);
}

}  // namespace

// The order matters. The mailbox is made first so the inner state can hold a weak address of it.
// The signalling join comes next, then the shared parts, the mixed-audio receiver and the senders.
// The task is spawned last.
asio::awaitable<ClientResult<Conference::Joined>> Conference::join(
    webrtc_async::PeerConnectionContext pc_context, JoinParams params, orvo::SignalEnv env,
    std::shared_ptr<ConferenceListener> listener, runner::Timings timings) {
  auto executor = co_await asio::this_coro::executor;
  // The handle keeps the strong address and the inner keeps only a weak one, so the mailbox closes
  // when the last Conference copy goes.
  auto box = runner::mailbox<ConferenceInner>();
  ConferenceAddress address = std::move(box.first);
  ConferenceMailbox mailbox = std::move(box.second);

  auto joined = co_await orvo::OrvoClient::join(params.name, params.client_id, params.user_token,
                                                params.room_token, std::move(env), timings);
  // A failed signalling join returns before any actor exists, so nothing has to be closed.
  if (!joined) co_return pelora::unexpected(OrvoClientError(std::move(joined.error())));
  orvo::OrvoClient& client = joined->client;

  CandidateSender candidates(executor, client, std::move(params.extra));
  // The pause watch starts at false, and every actor gets its own subscription to it.
  auto pause = runner::watch(false);
  ListenerWrap wrap(std::move(listener));

  auto audio = GlobalAudioReceiver::create(
      executor, {pc_context, client, candidates.clone(), wrap, 1.0f, pause.first.subscribe()});
  if (!audio) {
    // Joined, but nothing will ever leave this room: close it, without LEAVE.
    co_await client.close();
    co_return pelora::unexpected(std::move(audio.error()));
  }

  // Each sender gets its own clone of the candidate sender and a fresh pause subscription.
  auto parts = [&] {
    return SenderInner::Parts{pc_context, client, candidates.clone(), wrap, pause.first.subscribe()};
  };
  MicSender mic(executor, parts());
  NormalSender camera(executor, parts());
  ScreenSender screen(executor, parts());

  // The inner keeps copies of the three sender handles, while the originals move into the returned
  // Conference.
  auto inner = std::make_unique<ConferenceInner>(ConferenceInner{
      .pc_context = pc_context,
      .own_user_id = {params.client_id},
      .members = ConferenceMembers({params.client_id}),
      .peer_screen = std::nullopt,
      .client = client,
      .listener = wrap,
      .candidate_sender = candidates,
      .peer_cameras = {},
      .pause_watch = std::move(pause.first),
      .mic_sender = mic,
      .camera_sender = camera,
      .screen_sender = screen,
      .talking = {},
      .self = address.downgrade(),
      .events = std::move(joined->stream),
      .global_audio = std::move(*audio),
      .global_audio_volume = 1.0f,
      .stopped = false,
      .recovering = false,
      .mailbox = std::nullopt,
  });
  // Members and talkers are filled from the join reply before anything is read from them.
  inner->reset_members(std::move(joined->joined.clients), std::move(joined->joined.publishers));
  inner->talking = talking_set(joined->joined.talking_publishers, inner->own_user_id);

  // These are copied out before the spawn, because after it only the task may touch the inner
  // state.
  auto users = inner->members.users();
  auto talking = inner->talking;
  // The task takes ownership of both the inner state and the mailbox's receiving end.
  runner::spawn(executor, ConferenceInner::task(std::move(inner), std::move(mailbox)));
  co_return Joined{Conference(std::move(address), std::move(mic), std::move(camera), std::move(screen)),
                   std::move(users), std::move(talking)};
}

// For example, talkers alice, bob and bob with own id alice give {bob}. The own id is skipped and
// repeats collapse.
TalkingSet talking_set(const std::vector<orvo::data::TalkingPublisher>& talkers,
                       const orvo::data::UserId& own_user_id) {
  TalkingSet out;
  for (const auto& t : talkers)
    if (t.user_id != own_user_id) out.insert(t.user_id.value);
  return out;
}

// Uses the priority post. If posting fails, the conference is already gone and the call returns at
// once; otherwise it waits for the done signal and ignores a dropped one.
asio::awaitable<void> Conference::leave() const {
  MLOG_INFO(kConferenceHandle, "leave conference");
  auto slot = runner::oneshot<std::monostate>();
  auto done = std::move(slot.second);
  auto posted = address_.post_priority([tx = std::move(slot.first)](ConferenceInner& c) mutable {
    return c.leave(std::move(tx));
  });
  // Only waits when the leave was actually queued.
  if (posted) (void)co_await done.wait();
}

asio::awaitable<ClientResult<void>> Conference::open_my_microphone() const {
  MLOG_INFO(kConferenceHandle, "open_my_microphone");
  co_return co_await mic_sender_.open_my_microphone();
}

asio::awaitable<ClientResult<void>> Conference::close_my_microphone() const {
  MLOG_INFO(kConferenceHandle, "close_my_microphone");
  // The microphone close answers synchronously on the sender handle, so nothing is awaited.
  co_return mic_sender_.close_my_microphone();
}

asio::awaitable<ClientResult<void>> Conference::open_my_screen(
    webrtc::RtcObject video_source, std::optional<webrtc::RtcObject> audio_source) const {
  MLOG_INFO(kConferenceHandle, "open_my_screen");
  co_return co_await screen_sender_.open_my_screen(std::move(video_source), std::move(audio_source),
                                                   std::nullopt);
}

asio::awaitable<ClientResult<void>> Conference::close_my_screen() const {
  MLOG_INFO(kConferenceHandle, "close_my_screen");
  (void)screen_sender_.close();
  co_return ClientResult<void>();
}

asio::awaitable<ClientResult<void>> Conference::open_peer_screen(std::string user_id,
                                                                 webrtc::RtcObject renderer) const {
  MLOG_INFO(kConferenceHandle, "open_peer_screen {}", user_id);
  // The user id and renderer move into the posted operation, which runs on the conference task.
  auto posted = post_with_answer(
      address_, [user_id = std::move(user_id), renderer = std::move(renderer)](
                    ConferenceInner& c, AnswerSender answer) mutable {
        return c.open_peer_screen(std::move(user_id), std::move(renderer), std::move(answer));
      });
  co_return co_await answer_of(std::move(posted));
}

asio::awaitable<ClientResult<void>> Conference::close_peer_screen(
    std::optional<std::string> user_id) const {
  MLOG_INFO(kConferenceHandle, "close_peer_screen");
  auto posted = post_with_answer(
      address_, [user_id = std::move(user_id)](ConferenceInner& c, AnswerSender answer) mutable {
        return c.close_peer_screen(std::move(user_id), std::move(answer));
      });
  co_return co_await answer_of(std::move(posted));
}

asio::awaitable<ClientResult<void>> Conference::control_peer_screen(PauseAction action) const {
  MLOG_INFO(kConferenceHandle, "control_peer_screen {}", debug(action));
  // There are two answers here. The conference answers once its checks pass and the action is
  // handed to the receiver, and the receiver answers once it has carried the action out.
  auto slot = runner::oneshot<ClientResult<void>>();
  auto receiver_answer = std::move(slot.second);
  auto posted = post_with_answer(
      address_, [action, tx = std::move(slot.first)](ConferenceInner& c, AnswerSender answer) mutable {
        return c.control_peer_screen(std::nullopt, action, std::move(answer), std::move(tx));
      });
  auto first = co_await answer_of(std::move(posted));
  // A refusal by the conference, such as no open screen, ends the call without waiting for the
  // receiver.
  if (!first) co_return first;
  // The receiver's answer counts as success whatever it carries.
  auto got = co_await receiver_answer.wait();
  // Only a receiver answer that was dropped unsent counts as a failure.
  if (!got) co_return pelora::unexpected(OrvoClientError(runner::RunnerError::RequestCancelled));
  co_return ClientResult<void>();
}

// The listener is disabled first so no callback reaches the application after leave. Setting
// stopped ends the loop when it next checks, and done is sent only after LEAVE completes.
asio::awaitable<void> ConferenceInner::leave(runner::OneshotSender<std::monostate> done) {
  listener.disable();
  co_await client.leave();
  stopped = true;
  done.send(std::monostate{});
}

asio::awaitable<void> ConferenceInner::task(std::unique_ptr<ConferenceInner> inner,
                                            ConferenceMailbox mailbox) {
  // run reads the mailbox through this member, so it must be set before the loop starts.
  inner->mailbox.emplace(std::move(mailbox));
  // A zero deadline means the loop has no time limit.
  co_await inner->run(std::chrono::milliseconds::zero());
  inner->listener.disable();
  co_await inner->client.leave();  // also after a leave: a closed client sends nothing
  MLOG_INFO(kConferenceInner, "Conference stoped");
  // Destroying the inner state releases every actor handle it holds.
  inner.reset();
}

void ConferenceInner::reset_members(std::vector<orvo::data::JoinedClient> clients,
                                    std::vector<orvo::data::Publisher> publishers) {
  // The qualified name reaches the free function that this member would otherwise hide.
  orvo_client::reset_members(members, std::move(clients), std::move(publishers));
}

}  // namespace orvo_client
