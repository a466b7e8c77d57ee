/*
 * Runs one subscription to a remote user's camera or screen as a task with a mailbox: AvReceiver
 * is the handle that posts operations, and AvReceiverInner owns the subscriber, the renderers and
 * the pause and layer state on that task. The inner loop waits on the mailbox, a statistics tick,
 * the conference pause flag and an optional recommended-layer watch, and handles one event at a
 * time until stopped. After that it closes the subscriber and reports Closed. Pausing is a bitmask
 * of reasons, and the subscribed spatial layer follows the preferred layer, the recommended input
 * and the layer count, climbing after a loss-free period. AvReceiver::recover walks all receivers
 * after a reconnect and recovers, repoints or drops each one.
 */
#include "orvo_client/subscriber/av_receiver.h"

#include <algorithm>

#include "runner/receive.h"
#include "runner/spawn.h"

namespace orvo_client {
namespace {

constexpr std::string_view kAvHandle = "orvo_client::subscriber::av_receiver";
constexpr std::string_view kAvInner = "orvo_client::subscriber::av_receiver::inner";

// Shared by all receivers in the process and starting at 1, so each AvReceiver gets a distinct id
// for its events.
std::atomic<std::uint64_t> next_receiver_id{1};

// Any publisher type other than Audio and Screen is named Normal in the statistics key.
std::string_view media_name(orvo::data::PublisherType t) {
  switch (t) {
    case orvo::data::PublisherType::Audio: return "Audio";
    case orvo::data::PublisherType::Screen: return "Screen";
    default: return "Normal";
  }
}

// A screen target carries no layer; any other target starts at the layer wanted_layer_index picks
// for the parts' settings.
MediaTarget target_of(const AvReceiverParts& p) {
  if (p.media_type == AvMediaType::Screen)
    return MediaTarget::screen(p.user_id.value, p.publisher_id.value);
  return MediaTarget::normal(
      p.user_id.value, p.publisher_id.value,
      spatial_layer(wanted_layer_index(p.video_layer, p.recommend_input, p.max_layer)));
}

// Unlike the senders' mapping, the ICE Connected state already counts as Connected here; Failed,
// Disconnected, Closed and any other state all map to Disconnected.
AvReceiveState receive_state_of(webrtc::IceConnectionState s) {
  using enum webrtc::IceConnectionState;
  switch (s) {
    case IceConnectionNew:
    case IceConnectionChecking: return AvReceiveState::Connecting;
    case IceConnectionConnected:
    case IceConnectionCompleted: return AvReceiveState::Connected;
    default: return AvReceiveState::Disconnected;
  }
}

// Wraps a runner error from a post into a client error; a successful post says nothing about the
// operation's own outcome.
ClientResult<void> posted_result(pelora::expected<void, runner::RunnerError> posted) {
  if (!posted) return pelora::unexpected(OrvoClientError(posted.error()));
  return {};
}

}  // namespace

// Returns the index of the layer to subscribe: the preferred index lowered by how many of three
// layers the publisher lacks, never below 0. For RECOMMEND with recommend_input 2, preferred is 1;
// with max_layer 2 one layer is missing and the result is 0, while with max_layer 3 it stays 1. HD
// with max_layer 1 gives 2 minus 2, which is 0.
std::uint32_t wanted_layer_index(VideoLayer video_layer, std::uint32_t recommend_input,
                                 std::uint32_t max_layer) {
  std::uint32_t preferred = 0;
  switch (video_layer) {
    case VideoLayer::RECOMMEND: preferred = recommend_input < 4 ? 1 : 0; break;
    case VideoLayer::QVGA: preferred = 0; break;
    case VideoLayer::VGA: preferred = 1; break;
    case VideoLayer::HD: preferred = 2; break;
  }
  // The layer count comes from the server and may exceed 3.
  const std::uint32_t missing = max_layer >= 3 ? 0 : 3 - max_layer;
  return preferred > missing ? preferred - missing : 0;
}

// 0 is Low, 1 is Mid and every other index is High.
orvo::data::SpatialLayer spatial_layer(std::uint32_t index) {
  using orvo::data::SpatialLayer;
  return index == 0 ? SpatialLayer::Low : index == 1 ? SpatialLayer::Mid : SpatialLayer::High;
}

// Paused is shown only over Connected; otherwise the raw receive state is reported, and an
// unchanged code sends nothing.
void AvStateReporter::notify_state(bool paused) {
  const auto reported = receive_state_ == AvReceiveState::Connected && paused
                            ? static_cast<std::uint8_t>(AvReceiveState::Paused)
                            : static_cast<std::uint8_t>(receive_state_);
  if (reported == reported_state_) return;
  // Updated before the send: an event that cannot be delivered is not retried.
  reported_state_ = reported;
  if (event_sender_) event_sender_(AvSubscriberEvent{user_id_, receiver_id_, media_type_, reported});
}

AvReceiverInner::AvReceiverInner(std::uint64_t id, AvReceiverParts parts,
                                 runner::WeakTaskSender<AvReceiverInner> self)
    : subscriber(parts.context, parts.candidate_sender.clone(), std::move(self), parts.client,
                 target_of(parts)),
      state_reporter(parts.user_id, std::move(parts.event_sender), id,
                     publisher_type(parts.media_type)),
      user_id(std::move(parts.user_id)),
      last_loss_at(runner::Interval::Clock::now()),
      listener(std::move(parts.listener)),
      pause_watch(std::move(parts.pause_watch)),
      recommend_watch(std::move(parts.recommend_watch)),
      recommend_input(parts.recommend_input),
      max_layer(parts.max_layer),
      video_layer(parts.video_layer),
      media_type(parts.media_type),
      timings_(parts.client.session()->timings) {
  // The render from the parts is the first stored renderer and is attached whenever a connection
  // comes up.
  video_renders.push_back(std::move(parts.render));
}

asio::awaitable<void> AvReceiverInner::task(std::unique_ptr<AvReceiverInner> inner,
                                            runner::TaskReceiver<AvReceiverInner> mailbox) {
  // The subscriber is closed only after the loop ends, and Closed is reported last, after that
  // close has been tried.
  co_await inner->run(mailbox);
  auto closed = co_await inner->subscriber.close();
  if (!closed) MLOG_ERROR(kAvInner, "self.subscriber.close() failed({})", closed.error().display());
  inner->set_state(AvReceiveState::Closed);
  MLOG_INFO(kAvInner, "AvReceiver stoped");
}

asio::awaitable<void> AvReceiverInner::run(runner::TaskReceiver<AvReceiverInner>& mailbox) {
  // Stats ticks start now and repeat at the session's stats interval.
  runner::Interval interval(timings_.stats_interval, runner::Interval::Clock::now(),
                            runner::Interval::Missed::Delay);
  while (!stopped) {
    auto* recommend = recommend_watch ? &*recommend_watch : nullptr;
    // The tick is offered only while the subscriber has a connection, and that condition is read
    // again on every pass of the loop.
    auto outcome = co_await runner::receive(
        runner::mailbox_source(mailbox), runner::tick_source(interval, subscriber.pc_info() != nullptr),
        runner::watch_source(&pause_watch), runner::watch_source(recommend));
    if (!outcome) break;  // the mailbox is always offered
    switch (outcome->index()) {
      // An empty task from the mailbox ends the loop; a real task runs to completion before the
      // next event is taken.
      case 0: {
        auto& task = std::get<0>(*outcome);
        if (task) co_await (*task)(*this);
        else stopped = true;
        break;
      }
      case 1:
        co_await stats_tick();
        check_no_render();
        break;
      // The conference flag sets or clears only the ByConference bit, so a user's own pause
      // survives the conference resuming.
      case 2:
        if (std::get<2>(*outcome)) (void)co_await pause(PauseFlags::ByConference);
        else (void)co_await resume(PauseFlags::ByConference);
        break;
      // Index 3 is the recommended input from its watch.
      default:
        co_await try_change_subscribed_video_layer(std::get<3>(*outcome));
        break;
    }
  }
}

asio::awaitable<void> AvReceiverInner::stats_tick() {
  if (!subscriber.pc_info()) co_return;
  auto pc = subscriber.pc_info()->pc;
  auto report = co_await pc.get_stats();
  if (!report) co_return;
  // Figures are kept under the user id and media name, for example "u1 Normal" for a camera
  // receiver.
  const std::string key = user_id.value + " " + std::string(media_name(publisher_type(media_type)));
  webrtc::ReceiveStatsFigures f;
  stats_history.collect_receive_stats(std::move(*report), key, f);
  // A clean tick may climb a layer; a tick with any loss restarts the loss-free clock that the
  // climb waits on.
  if (f.fraction_lost == 0.0) {
    co_await check_spatial_level();
  } else {
    last_loss_at = runner::Interval::Clock::now();  // NaN counts as loss too
  }
  // The same figures go to the screen or the camera listener method, depending on the receiver's
  // media type.
  if (media_type == AvMediaType::Screen) {
    co_await listener.on_peer_screen_stats(user_id.value, f.rtt_in_ms, f.jitter_ms,
                                           f.bytes_per_second, f.packets_lost, f.fraction_lost,
                                           f.width, f.height, f.fps);
  } else {
    co_await listener.on_peer_camera_stats(user_id.value, f.rtt_in_ms, f.jitter_ms,
                                           f.bytes_per_second, f.packets_lost, f.fraction_lost,
                                           f.width, f.height, f.fps);
  }
}

// Climbs one layer at a time, and only after layer_climb_after has passed without loss and when
// the received layer is known and below the wanted index. From layer 0 it asks for Mid; from any
// higher known layer it asks for High.
asio::awaitable<void> AvReceiverInner::check_spatial_level() {
  const auto elapsed = runner::Interval::Clock::now() - last_loss_at;
  const auto target = wanted_index();
  MLOG_DEBUG(kAvInner, "check_spatial_level fraction_lost_times({}ms) real_spatial_level({}), dst_layer({})",
             std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
             real_spatial_level ? "Some(" + std::to_string(*real_spatial_level) + ")" : "None",
             target);
  if (elapsed < timings_.layer_climb_after || !real_spatial_level || *real_spatial_level >= target)
    co_return;
  auto changed = co_await subscriber.change_layer(spatial_layer(*real_spatial_level == 0 ? 1 : 2));
  if (!changed) MLOG_ERROR(kAvInner, "change_layer failed({})", changed.error().display());
}

void AvReceiverInner::check_no_render() {
  // Nothing starts this clock yet; the check is kept for when something does.
  if (!no_render_since || runner::Interval::Clock::now() - *no_render_since <= timings_.no_render_limit)
    return;
  MLOG_INFO(kAvInner, "No video render for a long time, close the av receiver");
  no_render_since.reset();
  stopped = true;
}

// Without RECOMMEND the input is only stored for later. Otherwise the wanted index is computed
// before and after storing the input. Nothing is sent when the index does not change, when the
// received layer already is the new one, or when the received layer is below both, since
// check_spatial_level climbs toward the wanted index anyway.
asio::awaitable<void> AvReceiverInner::try_change_subscribed_video_layer(std::uint32_t recommend) {
  if (video_layer != VideoLayer::RECOMMEND) {
    recommend_input = recommend;
    co_return;
  }
  const auto old_index = wanted_index();
  recommend_input = recommend;
  const auto new_index = wanted_index();
  if (new_index == old_index) co_return;
  if (real_spatial_level &&
      (*real_spatial_level == new_index || (*real_spatial_level < new_index && *real_spatial_level < old_index)))
    co_return;
  auto changed = co_await subscriber.change_layer(spatial_layer(new_index));
  if (!changed) MLOG_ERROR(kAvInner, "change_layer failed({})", changed.error().display());
}

// Connection failures leave the loop running; any other error ends it.
void AvReceiverInner::stop_unless_connection_failure(const OrvoClientError& error) {
  if (!error.is_connection_failure()) stopped = true;
}

// Renderers are kept once each, compared by equality, and stored as clones so they can be attached
// again to a later connection. An attach failure is only logged and the call still succeeds. A
// renderer that arrives while no_render_since is set clears it and lifts the ByRender pause.
asio::awaitable<ClientResult<void>> AvReceiverInner::add_video_render(webrtc::RtcObject video_render) {
  if (std::ranges::find(video_renders, video_render) == video_renders.end())
    video_renders.push_back(video_render.clone());
  if (subscriber.pc_info()) {
    auto pc = subscriber.pc_info()->pc;
    auto added = co_await pc.add_video_render(std::move(video_render));
    if (!added)
      MLOG_ERROR(kAvInner, "add_video_render failed({})", OrvoClientError(std::move(added.error())).display());
  }
  if (no_render_since) {
    no_render_since.reset();
    (void)co_await resume(PauseFlags::ByRender);
  }
  co_return ClientResult<void>{};
}

// Attaches a clone of every stored renderer to the current connection; does nothing when there is
// no connection, and logs each renderer's failure separately.
asio::awaitable<void> AvReceiverInner::attach_video_renders() {
  if (!subscriber.pc_info()) co_return;
  auto pc = subscriber.pc_info()->pc;
  for (const auto& render : video_renders) {
    auto added = co_await pc.add_video_render(render.clone());
    if (!added)
      MLOG_ERROR(kAvInner, "add_video_render failed({})", OrvoClientError(std::move(added.error())).display());
  }
}

asio::awaitable<ClientResult<void>> AvReceiverInner::pull() {
  // Connecting is reported before the start, so a failing start has already shown Connecting.
  set_state(AvReceiveState::Connecting);
  auto started = co_await subscriber.start();
  if (!started) {
    MLOG_ERROR(kAvInner, "AvReceiver pull error: {}", started.error().debug());
    stop_unless_connection_failure(started.error());
    co_return pelora::unexpected(std::move(started.error()));
  }
  co_await attach_video_renders();
  // The received layer is forgotten after a new start, so no climb or skip uses the previous
  // connection's layer until it is known again.
  real_spatial_level.reset();
  co_return ClientResult<void>{};
}

// Pause reasons are bits: only the first reason pauses the subscriber and sends a report, and
// later reasons only add bits.
asio::awaitable<ClientResult<void>> AvReceiverInner::pause(std::uint32_t flags) {
  if (pause_flags == 0) {
    co_await subscriber.set_paused(true);
    pause_flags |= flags;
    notify_state();
  } else {
    pause_flags |= flags;
  }
  co_return ClientResult<void>{};
}

// Clears only the given bits, and the subscriber resumes only when none remain. With ByUser and
// ByConference set, resume(ByConference) leaves ByUser and the stream stays paused.
asio::awaitable<ClientResult<void>> AvReceiverInner::resume(std::uint32_t flags) {
  if (pause_flags == 0) co_return ClientResult<void>{};
  const auto remainder = pause_flags & ~flags;
  if (remainder != 0) {
    pause_flags = remainder;
    co_return ClientResult<void>{};
  }
  co_await subscriber.set_paused(false);
  pause_flags = 0;
  notify_state();
  co_return ClientResult<void>{};
}

asio::awaitable<void> AvReceiverInner::close() {
  auto closed = co_await subscriber.close();
  if (!closed) MLOG_ERROR(kAvInner, "self.subscriber.close() failed({})", closed.error().display());
}

// Only a hang-up naming the current subscription's session acts; after the close, a retryable one
// pulls again and any other ends the loop.
asio::awaitable<void> AvReceiverInner::on_hang_up(orvo::data::Hangup hangup) {
  const auto& session = subscriber.subscriber().subscription();
  if (!session || session->session_id != hangup.session_id) co_return;
  co_await close();
  if (hangup.retryable) {
    (void)co_await pull();
  } else {
    stopped = true;
  }
}

asio::awaitable<void> AvReceiverInner::orvo_recovered(orvo::OrvoClient client, RecoveredIds recovered) {
  auto outcome = co_await subscriber.on_orvo_recovered(std::move(client), std::move(recovered));
  if (!outcome) {
    MLOG_ERROR(kAvInner, "AvReceiver on_orvo_recovered error: {}", outcome.error().debug());
    stop_unless_connection_failure(outcome.error());
    co_return;
  }
  // Renderers are attached again only when the subscriber's recovery answers true.
  if (*outcome) co_await attach_video_renders();
}

asio::awaitable<void> AvReceiverInner::update_publisher_id_and_pull(orvo::OrvoClient client,
                                                                    orvo::data::PublisherId publisher_id,
                                                                    std::uint32_t layers) {
  // The new layer count is stored first so that wanted_index picks the layer for the new
  // publisher.
  max_layer = layers;
  const auto index = wanted_index();
  (void)co_await subscriber.close();
  co_await subscriber.set_publisher(std::move(client), user_id, std::move(publisher_id),
                                    spatial_layer(index));
  (void)co_await pull();
}

asio::awaitable<void> AvReceiverInner::on_negotiation_needed_event(std::uint32_t event_id) {
  auto restarted = co_await subscriber.on_negotiation_needed_event(event_id);
  if (!restarted) stop_unless_connection_failure(restarted.error());
}

asio::awaitable<void> AvReceiverInner::on_ice_connection_change(webrtc::IceConnectionState new_state) {
  MLOG_DEBUG(kAvInner, "on_ice_connection_change: {}", webrtc::debug(new_state));
  set_state(receive_state_of(new_state));
  // Every change is reported, but only Failed is handed to the subscriber, whose handling may end
  // the loop through stop_unless_connection_failure.
  if (new_state != webrtc::IceConnectionState::IceConnectionFailed) co_return;
  auto pulled = co_await subscriber.on_ice_connection_change(new_state);
  if (!pulled) stop_unless_connection_failure(pulled.error());
}

asio::awaitable<void> AvReceiverInner::on_media_source_ended() {
  MLOG_INFO(kAvInner, "on_media_source_ended");
  co_return;
}

AvReceiverAddress AvReceiver::start(const asio::any_io_executor& executor, std::uint64_t id,
                                    AvReceiverParts parts) {
  // The inner gets only a weak copy of the sender, so the handle returned here is what keeps the
  // mailbox open, and dropping it ends the task.
  auto [tx, rx] = runner::mailbox<AvReceiverInner>();
  auto inner = std::make_unique<AvReceiverInner>(id, std::move(parts), tx.downgrade());
  runner::spawn(executor, AvReceiverInner::task(std::move(inner), std::move(rx)));
  return std::move(tx);
}

AvReceiver::AvReceiver(const asio::any_io_executor& executor, AvReceiverParts parts)
    : id_(next_receiver_id.fetch_add(1)),
      user_id_(parts.user_id),
      publisher_id_(parts.publisher_id),
      media_type_(parts.media_type),
      sender_(start(executor, id_, std::move(parts))) {}

// Returns once the pull is queued; the pull's own error is not passed back.
ClientResult<void> AvReceiver::pull() const {
  return posted_result(sender_.post([](AvReceiverInner& inner) -> asio::awaitable<void> {
    (void)co_await inner.pull();
  }));
}

ClientResult<void> AvReceiver::add_video_render(webrtc::RtcObject video_render) const {
  // A post that fails releases the renderer with the dropped operation.
  return posted_result(sender_.post(
      [render = std::move(video_render)](AvReceiverInner& inner) mutable -> asio::awaitable<void> {
        (void)co_await inner.add_video_render(std::move(render));
      }));
}

// The answer is sent from the receiver's task after the pause or resume for the ByUser bit has
// run.
ClientResult<void> AvReceiver::post_pause(bool pause,
                                          runner::OneshotSender<ClientResult<void>> answer) const {
  auto posted = sender_.post([pause, answer = std::move(answer)](AvReceiverInner& inner) mutable
                             -> asio::awaitable<void> {
    ClientResult<void> done;
    if (pause) done = co_await inner.pause(PauseFlags::ByUser);
    else done = co_await inner.resume(PauseFlags::ByUser);
    answer.send(std::move(done));
  });
  if (!posted) return pelora::unexpected(OrvoClientError(posted.error()));
  return {};
}

asio::awaitable<ClientResult<void>> AvReceiver::ask(bool pause) const {
  auto slot = runner::oneshot<ClientResult<void>>();
  auto rx = std::move(slot.second);
  if (auto posted = post_pause(pause, std::move(slot.first)); !posted) co_return posted;
  auto reply = co_await rx.wait();
  // A reply slot dropped without an answer, as when the task ends first, comes back as
  // RequestCancelled.
  if (!reply) co_return pelora::unexpected(OrvoClientError(runner::RunnerError::RequestCancelled));
  co_return std::move(*reply);
}

asio::awaitable<ClientResult<void>> AvReceiver::pause() const { return ask(true); }
asio::awaitable<ClientResult<void>> AvReceiver::resume() const { return ask(false); }

void AvReceiver::close() const {
  auto posted = sender_.post([](AvReceiverInner& inner) { return inner.close(); });
  if (!posted) MLOG_INFO(kAvHandle, "AvReceiver already closed: Some({})", runner::debug(posted.error()));
}

void AvReceiver::on_hang_up(orvo::data::Hangup hangup) const {
  runner::post_or_log(
      sender_,
      [hangup = std::move(hangup)](AvReceiverInner& inner) mutable { return inner.on_hang_up(std::move(hangup)); },
      kAvHandle, "self.sender, async move |inner| { inner.on_hang_up(hangup).await }");
}

ClientResult<void> AvReceiver::on_spatial_layer_updated(std::uint32_t layer) const {
  return posted_result(sender_.post([layer](AvReceiverInner& inner) -> asio::awaitable<void> {
    inner.on_spatial_layer_updated(layer);
    co_return;
  }));
}

void AvReceiver::orvo_recovered(orvo::OrvoClient client, RecoveredIds recovered) const {
  runner::post_or_log(
      sender_,
      [client = std::move(client), recovered = std::move(recovered)](AvReceiverInner& inner) mutable {
        return inner.orvo_recovered(std::move(client), std::move(recovered));
      },
      kAvHandle, "self.sender, async move |inner| { inner.orvo_recovered(orvo_client, recovered_session_ids).await }");
}

void AvReceiver::update_publisher_id_and_pull(orvo::OrvoClient client, orvo::data::PublisherId publisher_id,
                                              std::uint32_t max_layer) const {
  runner::post_or_log(
      sender_,
      [client = std::move(client), publisher_id = std::move(publisher_id), max_layer](
          AvReceiverInner& inner) mutable {
        return inner.update_publisher_id_and_pull(std::move(client), std::move(publisher_id), max_layer);
      },
      kAvHandle,
      "self.sender, async move |inner| { inner.update_publisher_id_and_pull(orvo_client, publisher_id, max_layer).await }");
}

// Returns false when the user has no camera session, and the caller then erases this receiver. The
// same publisher id recovers the subscription in place; a new id is stored and the receiver
// subscribes to it anew.
bool AvReceiver::recover_with(const std::optional<orvo::data::PublisherId>& session_id, std::uint32_t layers,
                              const orvo::OrvoClient& client, const RecoveredIds& recovered) {
  if (!session_id) return false;
  if (*session_id == publisher_id_) {
    orvo_recovered(client.clone(), recovered);
  } else {
    publisher_id_ = *session_id;
    update_publisher_id_and_pull(client.clone(), publisher_id_, layers);
  }
  return true;
}

void AvReceiver::recover(std::map<orvo::data::UserId, AvReceiver>& receivers, const orvo::OrvoClient& client,
                         ConferenceMembers& members, const RecoveredIds& recovered) {
  // Receivers are erased while iterating, so the iterator advances only when one is kept. The
  // layer count defaults to 1 but is used only when the participant's camera gives a session.
  for (auto it = receivers.begin(); it != receivers.end();) {
    auto participant = members.participant(it->second.user_id());
    std::optional<orvo::data::PublisherId> session;
    std::uint32_t layers = 1;
    if (participant && (*participant)->camera) {
      session = (*participant)->camera->session_id;
      layers = layer_count((*participant)->camera->label);
    }
    // Dropping the handle closes the mailbox, and the actor ends.
    if (it->second.recover_with(session, layers, client, recovered)) ++it;
    else it = receivers.erase(it);
  }
}

}  // namespace orvo_client
