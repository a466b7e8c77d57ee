/*
 * Runs the camera sender's actor. NormalSenderInner publishes only while it holds a video_source
 * and is not paused; after publish_if_needed it adds a clone of that source to the connection.
 * Pausing removes the source from the connection but keeps video_source for resuming, while an
 * ended source is dropped for good. Simulcast layer requests take effect only when they name the
 * live session. After recovery the source is added to a new connection and the video media state
 * is refreshed. NormalSender queues each call onto the actor.
 */
#include "orvo_client/publisher/normal_sender.h"

namespace orvo_client {
namespace {

constexpr SenderTexts kCameraTexts{"orvo_client::publisher::normal_sender::inner",
                                   "orvo_client::publisher::normal_sender", "normal sender stopped",
                                   "camera"};

// Used only to print the layer flags in the log line.
std::string_view text(bool b) { return b ? "true" : "false"; }

}  // namespace

// Reported as paused when there is no source or the sender is paused.
asio::awaitable<bool> NormalSenderInner::report_paused() { co_return !video_source || paused; }

NormalSenderInner::NormalSenderInner(Parts parts, runner::WeakTaskSender<SenderInner> self)
    : SenderInner(MediaPublisherKind::Camera, std::move(parts), std::move(self), kCameraTexts) {}

asio::awaitable<void> NormalSenderInner::set_simulcast_subscription(std::string session_id, bool low,
                                                                    bool mid, bool high) {
  MLOG_INFO(kCameraTexts.inner_target, "set_simulcast_subscription {} l{} m{} h{}", session_id, text(low),
            text(mid), text(high));
  // The publication is read only while the signal publisher is active; otherwise live stays null
  // and the request counts as outdated.
  const auto* live = publisher.signal_publisher.is_active() ? publisher.signal_publisher.publication()
                                                            : nullptr;
  // A request with no connection, no live publication, or a different session id is logged and
  // dropped, since its layers belong to a session this connection no longer carries.
  if (!publisher.peer_connection || !live || live->session_id != session_id) {
    std::string current = live ? "Some(\"" + live->session_id + "\")" : "None";
    MLOG_INFO(kCameraTexts.inner_target, "set_simulcast_subscription is outdated, session_id={} current={}",
              session_id, current);
    co_return;
  }
  auto set = co_await publisher.peer_connection->pc.set_video_codec_layers(low, mid, high);
  if (set) {
    MLOG_INFO(kCameraTexts.inner_target, "set_simulcast_subscription success");
  } else {
    MLOG_ERROR(kCameraTexts.inner_target, "set_simulcast_subscription error: Some({})",
               OrvoClientError(set.error()).debug());
  }
}

asio::awaitable<void> NormalSenderInner::try_publish() {
  if (!wants_publication()) co_return;
  co_await update_state(SenderConnectionState::Connecting);
  co_await publisher.update_media_state(std::nullopt, kUnmuted);
  ClientResult<void> outcome;
  auto published = co_await publisher.publish_if_needed();
  // The source is added on both a new and an existing connection, so a publish that only checked a
  // live connection also attaches it again.
  if (published) outcome = co_await setup_source(false);
  else outcome = pelora::unexpected(std::move(published.error()));
  if (outcome) co_return;
  MLOG_ERROR(kCameraTexts.inner_target, "NormalSender publish error: {}", outcome.error().debug());
  // Failures from publishing and from attaching the source take the same path: only a lost
  // signalling connection keeps the publisher.
  if (!outcome.error().is_connection_failure()) co_await close_publisher();
}

asio::awaitable<ClientResult<void>> NormalSenderInner::setup_source(bool is_mute) {
  // Muted, sourceless or connectionless cases succeed without doing anything, which after_recovery
  // relies on.
  if (is_mute || !video_source || !publisher.peer_connection) co_return ClientResult<void>{};
  // The connection gets a clone, and video_source keeps its own handle for later pause and resume.
  auto added = co_await publisher.peer_connection->pc.add_video_source(video_source->clone());
  if (!added) co_return pelora::unexpected(OrvoClientError(std::move(added.error())));
  co_return ClientResult<void>{};
}

asio::awaitable<void> NormalSenderInner::close_publisher() {
  (void)co_await publisher.close();
  // With the source gone, wants_publication stays false until a new source is set.
  video_source.reset();
  stats_history = {};
  co_await update_state(SenderConnectionState::Closed);
}

asio::awaitable<ClientResult<void>> NormalSenderInner::remove_video_source() {
  // video_source is dropped before the removal is tried, so even a failed removal leaves nothing
  // for resume; the muted state goes out only when removal succeeds.
  video_source.reset();
  if (!publisher.peer_connection) co_return ClientResult<void>{};
  auto removed = co_await publisher.peer_connection->pc.remove_video_source();
  if (!removed) co_return pelora::unexpected(OrvoClientError(std::move(removed.error())));
  co_await publisher.update_media_state(std::nullopt, kMuted);
  co_return ClientResult<void>{};
}

asio::awaitable<void> NormalSenderInner::on_media_source_ended() {
  MLOG_INFO(kCameraTexts.inner_target, "on_media_source_ended");
  auto removed = co_await remove_video_source();
  if (!removed)
    MLOG_ERROR(kCameraTexts.inner_target, "self.remove_video_source().await failed({})", removed.error().display());
}

asio::awaitable<ClientResult<void>> NormalSenderInner::try_pause() {
  // Unlike remove_video_source, this keeps video_source so that try_resume can add it again.
  if (!publisher.peer_connection) co_return ClientResult<void>{};
  auto removed = co_await publisher.peer_connection->pc.remove_video_source();
  if (!removed) co_return pelora::unexpected(OrvoClientError(std::move(removed.error())));
  co_await publisher.update_media_state(std::nullopt, kMuted);
  co_return ClientResult<void>{};
}

asio::awaitable<void> NormalSenderInner::try_resume() {
  if (!video_source) co_return;
  if (!publisher.peer_connection) {
    // Without a connection, resuming means a full publish.
    co_await try_publish();
    co_return;
  }
  auto added = co_await publisher.peer_connection->pc.add_video_source(video_source->clone());
  if (added) {
    co_await publisher.update_media_state(std::nullopt, kUnmuted);
    co_return;
  }
  // An RTC failure is never a lost signalling connection.
  co_await close_publisher();
}

asio::awaitable<void> NormalSenderInner::on_pause_changed() {
  if (!paused) {
    co_await try_resume();
    co_return;
  }
  auto done = co_await try_pause();
  // A pause that fails is only logged; the sender stays open.
  if (!done) MLOG_ERROR(kCameraTexts.inner_target, "self.try_pause().await failed({})", done.error().display());
}

asio::awaitable<void> NormalSenderInner::report_stats(const webrtc::SendStatsFigures& f) {
  co_await listener.on_my_camera_stats(f.rtt_in_ms, f.jitter_ms, f.bytes_per_second, f.packets_lost,
                                       f.fraction_lost, f.width, f.height, f.fps,
                                       f.quality_limitation_reason);
}

asio::awaitable<void> NormalSenderInner::after_recovery(ClientResult<bool> outcome) {
  if (!outcome) {
    MLOG_ERROR(kCameraTexts.inner_target, "on_orvo_recovered failed!: {}", outcome.error().display());
    co_return;
  }
  if (*outcome) {
    // Attaching is needed only on a new connection (true), and is skipped when there is no source
    // or the sender is paused.
    auto attached = co_await setup_source(!video_source || paused);
    if (!attached) {
      MLOG_ERROR(kCameraTexts.inner_target,
                 "setup_source(&mut self.publisher, is_mute, &self.video_source).await failed({})",
                 attached.error().display());
    }
  }
  // The video state is refreshed after every successful recovery, with or without a new
  // connection.
  auto refreshed = co_await publisher.refresh_video_media_state();
  if (!refreshed)
    MLOG_ERROR(kCameraTexts.inner_target, "refresh_video_media_state failed!: {}", refreshed.error().debug());
}

NormalSender::NormalSender(const asio::any_io_executor& executor, SenderInner::Parts parts)
    : address_(sender::start<NormalSenderInner>(executor, std::move(parts))) {}

ClientResult<void> NormalSender::set_simulcast_subscription(std::string session_id, bool low, bool mid,
                                                            bool high) const {
  // The session id moves into the queued closure; success only means it was queued.
  auto posted = address_.post([session_id = std::move(session_id), low, mid, high](SenderInner& s) mutable {
    return static_cast<NormalSenderInner&>(s).set_simulcast_subscription(std::move(session_id), low, mid, high);
  });
  if (!posted) return pelora::unexpected(OrvoClientError(posted.error()));
  return {};
}

void NormalSender::on_hang_up(orvo::data::Hangup hangup) const {
  sender::post_hang_up(address_, std::move(hangup), kCameraTexts.handle_target);
}

void NormalSender::on_orvo_recovered(orvo::OrvoClient client,
                                     std::shared_ptr<const RecoveredSessionIds> recovered) const {
  sender::post_recovered(address_, std::move(client), std::move(recovered));
}

}  // namespace orvo_client
