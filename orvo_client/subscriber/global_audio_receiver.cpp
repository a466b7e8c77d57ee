/*
 * Runs the one subscription to the mixed audio as an actor that owns a GlobalAudioReceiverInner.
 * create numbers the receiver, spawns task with the inner state and its mailbox, and then posts
 * pull. run serves posted operations, a statistics tick (only while a peer connection exists) and
 * the pause watch, one at a time, until it stops or the mailbox ends; close runs after that. The
 * playback level comes from volume.effective(), which holds the configured level and the watched
 * pause value, and is set again after pull, recovery and each pause change.
 */
#include "orvo_client/subscriber/global_audio_receiver.h"

#include "runner/receive.h"
#include "runner/spawn.h"

namespace orvo_client {
namespace {

constexpr std::string_view kAudioHandle = "orvo_client::subscriber::global_audio_receiver";
constexpr std::string_view kAudioInner = "orvo_client::subscriber::global_audio_receiver::inner";

// Ids start at 1 and grow by one per create; fetch_add keeps them distinct across threads.
std::atomic<std::uint64_t> next_audio_id{1};

}  // namespace

// The muted part of volume starts from the pause watch's current value, so the first volume set
// after pull already matches the pause state. The subscriber gets a weak address of this actor to
// post peer-connection events back to it.
GlobalAudioReceiverInner::GlobalAudioReceiverInner(GlobalAudioParts parts,
                                                   runner::WeakTaskSender<GlobalAudioReceiverInner> self)
    : subscriber(parts.context, parts.candidate_sender.clone(), std::move(self), parts.client,
                 MediaTarget::audio()),
      volume{parts.volume, parts.pause_watch.borrow()},
      listener(std::move(parts.listener)),
      pause_watch(std::move(parts.pause_watch)),
      timings_(parts.client.session()->timings) {}

asio::awaitable<void> GlobalAudioReceiverInner::task(std::uint64_t id,
                                                     std::unique_ptr<GlobalAudioReceiverInner> inner,
                                                     runner::TaskReceiver<GlobalAudioReceiverInner> mailbox) {
  // close runs however run ended, whether by stopped or by the mailbox closing, so the
  // subscription is torn down in both cases.
  co_await inner->run(mailbox);
  co_await inner->close();
  MLOG_INFO(kAudioInner, "GlobalAudioReceiver({}) stopped", id);
}

asio::awaitable<void> GlobalAudioReceiverInner::run(runner::TaskReceiver<GlobalAudioReceiverInner>& mailbox) {
  runner::Interval interval(timings_.stats_interval, runner::Interval::Clock::now(),
                            runner::Interval::Missed::Delay);
  while (!stopped) {
    // Index 0 is a posted operation, 1 the statistics tick, 2 a pause-watch change. Tick is
    // enabled only while a peer connection exists, and this is checked again on every pass.
    auto outcome = co_await runner::receive(runner::mailbox_source(mailbox),
                                            runner::tick_source(interval, subscriber.pc_id().has_value()),
                                            runner::watch_source(&pause_watch));
    // No outcome means no source can deliver any more, so the loop ends.
    if (!outcome) break;
    switch (outcome->index()) {
      case 0: {
        auto& task = std::get<0>(*outcome);
        // An empty entry from the mailbox ends the loop, just as a terminating error does.
        if (task) co_await (*task)(*this);
        else stopped = true;
        break;
      }
      case 1:
        co_await stats_tick();
        break;
      default: {
        // The watched value is the pause flag; true mutes, and the resulting level is applied
        // right away.
        volume.muted = std::get<2>(*outcome);
        auto set = co_await set_pc_volume(volume.effective());
        if (!set) MLOG_ERROR(kAudioInner, "self.set_pc_volume(volume) failed({})", set.error().display());
        break;
      }
    }
  }
}

asio::awaitable<void> GlobalAudioReceiverInner::stats_tick() {
  if (!subscriber.pc_info()) co_return;
  auto pc = subscriber.pc_info()->pc;
  auto report = co_await pc.get_stats();
  if (!report) co_return;
  webrtc::ReceiveStatsFigures f;
  // Fills f from this report and the history kept from earlier reports under the "global_audio"
  // label.
  stats_history.collect_receive_stats(std::move(*report), "global_audio", f);
  co_await listener.on_global_audio_stats(f.rtt_in_ms, f.jitter_ms, f.bytes_per_second, f.packets_lost,
                                          f.fraction_lost);
}

asio::awaitable<ClientResult<void>> GlobalAudioReceiverInner::set_pc_volume(float level) {
  // With no peer connection yet, this counts as success; pull and recovery call this again once a
  // connection exists.
  if (!subscriber.pc_info()) co_return ClientResult<void>{};
  auto pc = subscriber.pc_info()->pc;
  auto set = co_await pc.set_volume(level);
  if (!set) co_return pelora::unexpected(OrvoClientError(std::move(set.error())));
  co_return ClientResult<void>{};
}

asio::awaitable<void> GlobalAudioReceiverInner::terminate_unless_connection_failure(OrvoClientError error) {
  // A lost signalling connection is left to orvo_recovered, which resubscribes. Any other error
  // stops the actor and is reported to the listener.
  if (error.is_connection_failure()) co_return;
  stopped = true;
  co_await listener.on_terminate(std::move(error));
}

asio::awaitable<void> GlobalAudioReceiverInner::pull() {
  auto started = co_await subscriber.start();
  if (!started) {
    co_await terminate_unless_connection_failure(std::move(started.error()));
    co_return;
  }
  auto set = co_await set_pc_volume(volume.effective());
  if (!set) co_await terminate_unless_connection_failure(std::move(set.error()));
}

asio::awaitable<void> GlobalAudioReceiverInner::close() {
  auto closed = co_await subscriber.close();
  if (!closed) MLOG_ERROR(kAudioInner, "self.subscriber.close() failed({})", closed.error().display());
}

asio::awaitable<void> GlobalAudioReceiverInner::on_hang_up(orvo::data::Hangup hangup) {
  const auto& session = subscriber.subscriber().subscription();
  // A hangup for no subscription, or for another session id (for example one from before a
  // resubscribe), is ignored.
  if (!session || session->session_id != hangup.session_id) co_return;
  co_await close();
  // A retryable hangup resubscribes through pull. Otherwise the actor stops and reports an Unknown
  // error.
  if (hangup.retryable) {
    co_await pull();
  } else {
    stopped = true;
    co_await listener.on_terminate(OrvoClientError(client_error::Unknown{}));
  }
}

asio::awaitable<void> GlobalAudioReceiverInner::orvo_recovered(orvo::OrvoClient client, RecoveredIds recovered) {
  auto outcome = co_await subscriber.on_orvo_recovered(std::move(client), std::move(recovered));
  if (!outcome) {
    co_await terminate_unless_connection_failure(std::move(outcome.error()));
    // After a connection failure the actor keeps running, so the volume is still set.
    if (stopped) co_return;
  }
  auto set = co_await set_pc_volume(volume.effective());
  if (!set) MLOG_ERROR(kAudioInner, "self.set_pc_volume(volume) failed({})", set.error().display());
}

asio::awaitable<void> GlobalAudioReceiverInner::on_negotiation_needed_event(std::uint32_t event_id) {
  auto restarted = co_await subscriber.on_negotiation_needed_event(event_id);
  if (!restarted) co_await terminate_unless_connection_failure(std::move(restarted.error()));
}

asio::awaitable<void> GlobalAudioReceiverInner::on_ice_connection_change(webrtc::IceConnectionState new_state) {
  MLOG_DEBUG(kAudioInner, "on_ice_connection_change: {}", webrtc::debug(new_state));
  auto pulled = co_await subscriber.on_ice_connection_change(new_state);
  if (!pulled) co_await terminate_unless_connection_failure(std::move(pulled.error()));
}

asio::awaitable<void> GlobalAudioReceiverInner::on_media_source_ended() {
  MLOG_INFO(kAudioInner, "on_media_source_ended");
  // Audio takes no action here; the call is only logged.
  co_return;
}

ClientResult<GlobalAudioReceiver> GlobalAudioReceiver::create(const asio::any_io_executor& executor,
                                                             GlobalAudioParts parts) {
  const auto id = next_audio_id.fetch_add(1);
  auto [tx, rx] = runner::mailbox<GlobalAudioReceiverInner>();
  auto inner = std::make_unique<GlobalAudioReceiverInner>(std::move(parts), tx.downgrade());
  // The task is spawned before the first post; the mailbox keeps the posted pull until run takes
  // it, and it is the first operation queued.
  runner::spawn(executor, GlobalAudioReceiverInner::task(id, std::move(inner), std::move(rx)));
  auto addr = std::make_shared<GlobalAudioAddress>(std::move(tx));
  auto posted = addr->post([](GlobalAudioReceiverInner& inner) { return inner.pull(); });
  // Posting fails only on a closed mailbox; the spawned task is not stopped here.
  if (!posted) return pelora::unexpected(OrvoClientError(posted.error()));
  return GlobalAudioReceiver(std::move(addr), id);
}

void GlobalAudioReceiver::on_hang_up(orvo::data::Hangup hangup) const {
  // On a closed mailbox post_or_log logs the failure under the handle's name; the caller gets no
  // error.
  runner::post_or_log(
      *addr_,
      [hangup = std::move(hangup)](GlobalAudioReceiverInner& inner) mutable {
        return inner.on_hang_up(std::move(hangup));
      },
      kAudioHandle, "self.addr, async move |inner| { inner.on_hang_up(hangup).await }");
}

void GlobalAudioReceiver::orvo_recovered(orvo::OrvoClient client, RecoveredIds recovered) const {
  runner::post_or_log(
      *addr_,
      [client = std::move(client), recovered = std::move(recovered)](GlobalAudioReceiverInner& inner) mutable {
        return inner.orvo_recovered(std::move(client), std::move(recovered));
      },
      kAudioHandle, "self.addr, async move |inner| { inner.orvo_recovered(orvo_client, recovered_session_ids).await }");
}

}  // namespace orvo_client
