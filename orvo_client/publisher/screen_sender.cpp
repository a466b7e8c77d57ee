/*
 * Runs the screen sender's actor, which publishes a desktop source, optional system audio and an
 * optional rectangle param. open_my_screen stores all three and replies; on a live connection
 * attach_sources adds the sources at once, and without one try_publish makes the publication and
 * setup_source adds them. audio_on_pc_ holds the id of the connection that received system audio,
 * so a later open without audio on that connection removes it. Pausing takes the sources off and
 * unpausing attaches them again or publishes; an ended source or a close releases everything and
 * reports Closed. syncrhonize_param sends the current param to one user as a custom event.
 */
#include "orvo_client/publisher/screen_sender.h"

namespace orvo_client {
namespace {

constexpr SenderTexts kScreenTexts{"orvo_client::publisher::screen_sender::inner",
                                   "orvo_client::publisher::screen_sender", "screen sender stopped",
                                   "screen"};

// Turns a connection-level result into a ClientResult, wrapping any error in OrvoClientError.
ClientResult<void> wrapped(webrtc_async::AsyncResult<void> done) {
  if (!done) return pelora::unexpected(OrvoClientError(std::move(done.error())));
  return {};
}

// Built outside the coroutine: g++ 12 mishandles braced temporaries in one.
orvo::data::CustomEventData screen_share(std::string session_id,
                                         const std::optional<orvo::data::Rectangle>& rect) {
  return {orvo::data::CustomEventData::ScreenShare{
      orvo::data::ScreenShareParam{{std::move(session_id)}, rect}}};
}

}  // namespace

// Reported as paused when there is no desktop source or the sender is paused.
asio::awaitable<bool> ScreenSenderInner::report_paused() { co_return !desktop_source || paused; }

ScreenSenderInner::ScreenSenderInner(Parts parts, runner::WeakTaskSender<SenderInner> self)
    : SenderInner(MediaPublisherKind::Screen, std::move(parts), std::move(self), kScreenTexts) {}

asio::awaitable<void> ScreenSenderInner::open_my_screen(
    webrtc::RtcObject desktop, std::optional<webrtc::RtcObject> sys_audio,
    std::optional<orvo::data::Rectangle> rect, runner::OneshotSender<ClientResult<void>> reply) {
  // The sources and param are stored even while paused, so an unpause can attach them.
  desktop_source = std::move(desktop);
  sys_audio_source = std::move(sys_audio);
  param = std::move(rect);
  if (paused) {
    reply.send(ClientResult<void>{});
    co_return;
  }
  auto attached = co_await attach_sources();
  if (!attached) {
    // On failure, whatever was partly attached is taken off and the sources dropped, so the sender
    // keeps nothing from an open the caller was told failed.
    co_await take_sources_off();
    release_sources();
    reply.send(pelora::unexpected(std::move(attached.error())));
    co_return;
  }
  reply.send(ClientResult<void>{});
  // False means there was no connection, so the publication is made here.
  if (!*attached) co_await try_publish();
}

asio::awaitable<ClientResult<bool>> ScreenSenderInner::attach_sources() {
  // Callers set desktop_source before this (open_my_screen) or check it (on_pause_changed), since
  // it is dereferenced below.
  if (!publisher.peer_connection) co_return false;
  const auto& pc = publisher.peer_connection->pc;
  auto desktop = co_await pc.add_desktop_source(desktop_source->clone());
  if (!desktop) co_return pelora::unexpected(OrvoClientError(std::move(desktop.error())));
  if (sys_audio_source) {
    auto audio = co_await pc.add_audio_source(sys_audio_source->clone());
    if (!audio) co_return pelora::unexpected(OrvoClientError(std::move(audio.error())));
    // Stores this connection's id; after a new connection the ids differ, so a later open without
    // audio has nothing to remove.
    audio_on_pc_ = pc.pc_id();
  } else if (audio_on_pc_ == pc.pc_id()) {
    // The earlier open's system audio would go on streaming under a muted state.
    auto removed = co_await pc.remove_audio_source();
    if (!removed) co_return pelora::unexpected(OrvoClientError(std::move(removed.error())));
    audio_on_pc_.reset();
  }
  // Both mute flags go out after the sources are in place, so the state matches what the
  // connection sends.
  co_await publisher.update_media_state(audio_is_mute(), video_is_mute());
  co_return true;
}

asio::awaitable<void> ScreenSenderInner::take_sources_off() {
  if (!publisher.peer_connection) co_return;
  const auto& pc = publisher.peer_connection->pc;
  // Removal failures are only logged, so both removals are always tried and the state still goes
  // out as fully muted.
  auto desktop = co_await pc.remove_desktop_source();
  if (!desktop)
    MLOG_ERROR(kScreenTexts.inner_target, "remove_desktop_source error: {}", OrvoClientError(desktop.error()).debug());
  auto audio = co_await pc.remove_audio_source();
  if (!audio)
    MLOG_ERROR(kScreenTexts.inner_target, "remove_audio_source error: {}", OrvoClientError(audio.error()).debug());
  audio_on_pc_.reset();
  co_await publisher.update_media_state(true, true);
}

void ScreenSenderInner::release_sources() {
  desktop_source.reset();
  sys_audio_source.reset();
  param.reset();
}

asio::awaitable<void> ScreenSenderInner::try_publish() {
  // This sender gates publishing on video_is_mute alone, not on wants_publication.
  if (video_is_mute()) co_return;
  co_await update_state(SenderConnectionState::Connecting);
  co_await publisher.update_media_state(audio_is_mute(), video_is_mute());
  ClientResult<void> outcome;
  auto published = co_await publisher.publish_if_needed();
  // The sources are added on both a new and an existing connection.
  if (published) outcome = co_await setup_source();
  else outcome = pelora::unexpected(std::move(published.error()));
  if (outcome) co_return;
  MLOG_ERROR(kScreenTexts.inner_target, "ScreenSender publish error: {}", outcome.error().debug());
  if (!outcome.error().is_connection_failure()) co_await close_publisher();
}

asio::awaitable<ClientResult<void>> ScreenSenderInner::setup_source() {
  // Both results start as success, so a skipped kind counts as done; each kind is skipped when
  // muted or when there is no connection.
  ClientResult<void> desktop;
  ClientResult<void> audio;
  if (!video_is_mute() && publisher.peer_connection)
    desktop = wrapped(co_await publisher.peer_connection->pc.add_desktop_source(desktop_source->clone()));
  if (!audio_is_mute() && publisher.peer_connection) {
    audio = wrapped(co_await publisher.peer_connection->pc.add_audio_source(sys_audio_source->clone()));
    // audio_on_pc_ is recorded only when the audio source was really added.
    if (audio) audio_on_pc_ = publisher.peer_connection->pc_id();
  }
  // Audio is tried even after the desktop fails, but the desktop error is the one returned.
  if (!desktop) co_return desktop;
  co_return audio;
}

asio::awaitable<void> ScreenSenderInner::close_publisher() {
  (void)co_await publisher.close();
  // Dropping the sources and audio_on_pc_ makes the next open start from nothing.
  release_sources();
  audio_on_pc_.reset();
  stats_history = {};
  co_await update_state(SenderConnectionState::Closed);
}

asio::awaitable<void> ScreenSenderInner::on_media_source_ended() {
  MLOG_INFO(kScreenTexts.inner_target, "on_media_source_ended");
  // An ended screen source closes the whole publication, where the camera only removes its source.
  co_await close_publisher();
}

asio::awaitable<ClientResult<void>> ScreenSenderInner::try_pause() {
  if (!publisher.peer_connection) co_return ClientResult<void>{};
  const auto& pc = publisher.peer_connection->pc;
  auto desktop = co_await pc.remove_desktop_source();
  // The sources stay stored for resume; the first failure stops the steps, so audio is left on
  // when the desktop removal fails.
  if (!desktop) co_return pelora::unexpected(OrvoClientError(std::move(desktop.error())));
  auto audio = co_await pc.remove_audio_source();
  if (!audio) co_return pelora::unexpected(OrvoClientError(std::move(audio.error())));
  co_await publisher.update_media_state(true, true);
  co_return ClientResult<void>{};
}

asio::awaitable<void> ScreenSenderInner::on_pause_changed() {
  if (paused) {
    auto done = co_await try_pause();
    if (!done) MLOG_ERROR(kScreenTexts.inner_target, "self.try_pause().await failed({})", done.error().display());
    co_return;
  }
  // With no desktop source there is nothing to resume.
  if (!desktop_source) co_return;
  auto attached = co_await attach_sources();
  // Same split as in open_my_screen: false means no connection, so publish; an error other than a
  // lost connection closes.
  if (attached && !*attached) {
    co_await try_publish();
  } else if (!attached && !attached.error().is_connection_failure()) {
    co_await close_publisher();
  }
}

asio::awaitable<void> ScreenSenderInner::syncrhonize_param(orvo::data::UserId user_id) {
  // Nothing is sent without an active publication, because the event carries its session id.
  if (!publisher.signal_publisher.is_active()) co_return;
  std::vector<std::string> target_user_ids;
  target_user_ids.push_back(std::move(user_id.value));
  auto sent = co_await publisher.orvo_client().send_custom_event(
      std::move(target_user_ids), screen_share(publisher.signal_publisher.publication()->session_id, param));
  if (!sent) {
    MLOG_ERROR(kScreenTexts.inner_target,
               "self.publisher.orvo_client().set_screen_share_param(&target_user_ids,\n"
               "session_id, self.param.clone()).await failed({})",
               sent.error().display());
  }
}

asio::awaitable<void> ScreenSenderInner::report_stats(const webrtc::SendStatsFigures& f) {
  co_await listener.on_my_screen_stats(f.rtt_in_ms, f.jitter_ms, f.bytes_per_second, f.packets_lost,
                                       f.fraction_lost, f.width, f.height, f.fps,
                                       f.quality_limitation_reason);
}

asio::awaitable<void> ScreenSenderInner::after_recovery(ClientResult<bool> outcome) {
  if (!outcome) {
    MLOG_ERROR(kScreenTexts.inner_target, "ScreenSender on_orvo_recovered error: {}", outcome.error().debug());
    co_return;
  }
  // Only a new connection needs the sources attached again.
  if (!*outcome) co_return;
  auto attached = co_await setup_source();
  if (!attached) {
    MLOG_ERROR(kScreenTexts.inner_target,
               "setup_source(&mut self.publisher, audio_is_mute, video_is_mute,\n"
               "&self.desktop_source, &self.sys_audio_source,).await failed({})",
               attached.error().display());
  }
}

ScreenSender::ScreenSender(const asio::any_io_executor& executor, SenderInner::Parts parts)
    : address_(sender::start<ScreenSenderInner>(executor, std::move(parts))) {}

asio::awaitable<ClientResult<void>> ScreenSender::open_my_screen(
    webrtc::RtcObject desktop_source, std::optional<webrtc::RtcObject> sys_audio_source,
    std::optional<orvo::data::Rectangle> param) const {
  // Not a coroutine itself: g++ 12 mishandles a capturing lambda temporary
  // held across a suspension.
  return sender::ask<ScreenSenderInner>(
      address_, [desktop = std::move(desktop_source), audio = std::move(sys_audio_source),
                 param = std::move(param)](ScreenSenderInner& inner,
                                           runner::OneshotSender<ClientResult<void>> reply) mutable {
        return inner.open_my_screen(std::move(desktop), std::move(audio), std::move(param), std::move(reply));
      });
}

ClientResult<void> ScreenSender::close() const {
  // Success only means close_publisher was queued.
  auto posted =
      address_.post([](SenderInner& s) { return static_cast<ScreenSenderInner&>(s).close_publisher(); });
  if (!posted) return pelora::unexpected(OrvoClientError(posted.error()));
  return {};
}

asio::awaitable<ClientResult<void>> ScreenSender::syncrhonize_param(orvo::data::UserId user_id) const {
  // The request runs syncrhonize_param on the actor's task, and sender::ran turns it into the
  // returned ClientResult.
  return sender::ran(address_.request([user_id = std::move(user_id)](SenderInner& s) mutable {
    return static_cast<ScreenSenderInner&>(s).syncrhonize_param(std::move(user_id));
  }));
}

void ScreenSender::on_hang_up(orvo::data::Hangup hangup) const {
  sender::post_hang_up(address_, std::move(hangup), kScreenTexts.handle_target);
}

void ScreenSender::on_orvo_recovered(orvo::OrvoClient client,
                                     std::shared_ptr<const RecoveredSessionIds> recovered) const {
  sender::post_recovered(address_, std::move(client), std::move(recovered));
}

}  // namespace orvo_client
