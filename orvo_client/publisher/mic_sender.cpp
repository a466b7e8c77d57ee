/*
 * Runs the microphone sender's actor: MicSender queues or asks work onto the actor's task, where
 * MicSenderInner keeps microphone_wanted and drives the shared publisher. Opening records the wish
 * and replies, and only when no connection existed yet does it go on to publish. Closing mutes
 * just the track and keeps the publication, closing the whole publisher only when the track will
 * not close. A pause closes the track and an unpause reopens it or publishes; a publish failure
 * other than a lost connection tears the publisher down and reports Closed.
 */
#include "orvo_client/publisher/mic_sender.h"

#include "runner/spawn.h"

namespace orvo_client {
namespace {

constexpr SenderTexts kMicTexts{"orvo_client::publisher::mic_sender::inner",
                                "orvo_client::publisher::mic_sender", "mic sender stopped", "mic"};

}  // namespace

MicSenderInner::MicSenderInner(Parts parts, runner::WeakTaskSender<SenderInner> self)
    : SenderInner(MediaPublisherKind::Microphone, std::move(parts), std::move(self), kMicTexts) {}

// The reply goes out before try_publish runs, so the caller learns only that the wish was taken; a
// paused sender just records it and leaves opening to on_pause_changed.
asio::awaitable<void> MicSenderInner::open_my_microphone(runner::OneshotSender<ClientResult<void>> reply) {
  microphone_wanted = true;
  if (paused) {
    reply.send(ClientResult<void>{});
    co_return;
  }
  auto opened = co_await open_microphone_track();
  if (!opened) {
    // Clearing the wish on failure keeps a later unpause from trying the same open again.
    microphone_wanted = false;
    reply.send(pelora::unexpected(std::move(opened.error())));
    co_return;
  }
  reply.send(ClientResult<void>{});
  // A false result means there was no connection, so publishing starts here; true means the track
  // already opened on the live connection.
  if (!*opened) co_await try_publish();
}

// Video is passed as nullopt, so only the audio side of the wanted media state changes.
asio::awaitable<ClientResult<bool>> MicSenderInner::open_microphone_track() {
  if (!publisher.peer_connection) co_return false;
  auto opened = co_await publisher.peer_connection->pc.open_microphone();
  if (!opened) co_return pelora::unexpected(OrvoClientError(std::move(opened.error())));
  co_await publisher.update_media_state(kUnmuted, std::nullopt);
  co_return true;
}

asio::awaitable<bool> MicSenderInner::close_microphone_track() {
  // peer_connection is used unchecked; both callers test it first.
  auto closed = co_await publisher.peer_connection->pc.close_microphone();
  if (!closed) {
    MLOG_ERROR(kMicTexts.inner_target, "close_microphone error: {}", OrvoClientError(closed.error()).debug());
    co_return false;
  }
  co_await publisher.update_media_state(kMuted, std::nullopt);
  co_return true;
}

asio::awaitable<void> MicSenderInner::close_microphone() {
  microphone_wanted = false;
  if (!publisher.peer_connection) co_return;
  // A track that would not close still sends: the publication goes instead,
  // rather than telling the host the microphone is off.
  const bool closed = co_await close_microphone_track();
  if (!closed) co_await close_publisher();
}

asio::awaitable<void> MicSenderInner::try_publish() {
  if (!wants_publication()) co_return;
  co_await update_state(SenderConnectionState::Connecting);
  // The wanted unmuted audio is set before publish_if_needed, so it is in place whether that call
  // finds a live connection or makes a new one.
  co_await publisher.update_media_state(kUnmuted, std::nullopt);
  auto published = co_await publisher.publish_if_needed();
  if (published) co_return;
  MLOG_ERROR(kMicTexts.inner_target, "MicSender publish error: {}", published.error().debug());
  // A lost signalling connection leaves the publisher for recovery to publish again; any other
  // failure closes it.
  if (!published.error().is_connection_failure()) co_await close_publisher();
}

// The close result is dropped, so the state still ends as Closed; clearing microphone_wanted stops
// a later unpause from reopening.
asio::awaitable<void> MicSenderInner::close_publisher() {
  (void)co_await publisher.close();
  microphone_wanted = false;
  stats_history = {};
  co_await update_state(SenderConnectionState::Closed);
}

asio::awaitable<void> MicSenderInner::on_media_source_ended() {
  MLOG_INFO(kMicTexts.inner_target, "on_media_source_ended");
  co_await close_microphone();
}

asio::awaitable<bool> MicSenderInner::report_paused() {
  // Reported as paused with no connection, when the query fails, or when the microphone is not
  // open.
  if (!publisher.peer_connection) co_return true;
  auto opened = co_await publisher.peer_connection->pc.microphone_is_opened();
  co_return !opened || !*opened;
}

asio::awaitable<void> MicSenderInner::on_pause_changed() {
  if (paused) {
    // Only the track closes; microphone_wanted is kept so that unpausing opens it again.
    if (publisher.peer_connection) (void)co_await close_microphone_track();
    co_return;
  }
  if (!microphone_wanted) co_return;
  auto opened = co_await open_microphone_track();
  // Same split as in open_my_microphone: false means no connection, so publish; an error other
  // than a lost connection closes the publisher.
  if (opened && !*opened) {
    co_await try_publish();
  } else if (!opened && !opened.error().is_connection_failure()) {
    co_await close_publisher();
  }
}

asio::awaitable<void> MicSenderInner::report_stats(const webrtc::SendStatsFigures& f) {
  co_await listener.on_my_mic_stats(f.rtt_in_ms, f.jitter_ms, f.bytes_per_second, f.packets_lost,
                                    f.fraction_lost);
}

asio::awaitable<void> MicSenderInner::after_recovery(ClientResult<bool> outcome) {
  // A recovery failure is only logged; a new connection needs no extra step here, unlike the
  // camera and screen senders.
  if (!outcome) {
    MLOG_ERROR(kMicTexts.inner_target,
               "self.publisher.on_orvo_recovered(orvo_client, &recovered_session_ids).await failed({})",
               outcome.error().display());
  }
  co_return;
}

MicSender::MicSender(const asio::any_io_executor& executor, SenderInner::Parts parts)
    : address_(sender::start<MicSenderInner>(executor, std::move(parts))) {}

asio::awaitable<ClientResult<void>> MicSender::open_my_microphone() const {
  return sender::ask<MicSenderInner>(
      address_, [](MicSenderInner& inner, runner::OneshotSender<ClientResult<void>> reply) {
        return inner.open_my_microphone(std::move(reply));
      });
}

ClientResult<void> MicSender::close_my_microphone() const {
  // The static_cast holds because the actor was started as a MicSenderInner; success only means
  // the closure was queued.
  auto posted = address_.post([](SenderInner& s) { return static_cast<MicSenderInner&>(s).close_microphone(); });
  if (!posted) return pelora::unexpected(OrvoClientError(posted.error()));
  return {};
}

void MicSender::on_hang_up(orvo::data::Hangup hangup) const {
  sender::post_hang_up(address_, std::move(hangup), kMicTexts.handle_target);
}

void MicSender::on_orvo_recovered(orvo::OrvoClient client,
                                  std::shared_ptr<const RecoveredSessionIds> recovered) const {
  sender::post_recovered(address_, std::move(client), std::move(recovered));
}

}  // namespace orvo_client
