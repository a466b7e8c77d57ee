/*
 * Runs the actor loop that the camera, microphone and screen senders share, and handles, the same
 * way for all three, the connection's negotiation and ICE events, server hang-ups and recovered
 * sessions. The task owns its SenderInner. run waits on three sources: the stats tick, the mailbox
 * and the pause watch. After each posted operation or pause change it reports state again, so the
 * listener sees "paused" as each sender's report_paused hook defines it. Errors other than a lost
 * signalling connection close the publisher. The sender helpers turn a posted request's runner
 * outcome into a ClientResult and post hang-ups and recoveries into the actor.
 */
#include "orvo_client/publisher/sender.h"

#include "runner/receive.h"
#include "runner/spawn.h"

namespace orvo_client {

// Members are built in declaration order, so state_notifier copies parts.listener before listener
// moves out of it. The kind is cast to NotifierKind by its underlying value.
SenderInner::SenderInner(MediaPublisherKind kind, Parts parts,
                         runner::WeakTaskSender<SenderInner> self, const SenderTexts& texts)
    : publisher(kind, std::move(parts.context), std::move(parts.candidate_sender), std::move(self),
                std::move(parts.client)),
      state_notifier(parts.listener, static_cast<NotifierKind>(kind)),
      listener(std::move(parts.listener)),
      pause_watch(std::move(parts.pause_watch)),
      texts_(texts) {}

// close_publisher runs however the loop ended, whether by a closed mailbox, a stop or a break.
// `inner` is freed when this coroutine ends.
asio::awaitable<void> SenderInner::task(std::unique_ptr<SenderInner> inner,
                                        runner::TaskReceiver<SenderInner> mailbox) {
  co_await inner->run(mailbox);
  MLOG_INFO(inner->texts_.inner_target, "{}", inner->texts_.stopped);
  co_await inner->close_publisher();
}

asio::awaitable<void> SenderInner::run(runner::TaskReceiver<SenderInner>& mailbox) {
  // With Missed::Delay, a tick that comes late pushes the following ticks back rather than firing
  // several at once.
  runner::Interval interval(publisher.orvo_client().session()->timings.stats_interval,
                            runner::Interval::Clock::now(), runner::Interval::Missed::Delay);
  while (!stopped) {
    // The tick source is offered only while a connection exists; stats_tick depends on that when
    // it dereferences peer_connection.
    auto outcome = co_await runner::receive(runner::tick_source(interval, publisher.peer_connection.has_value()),
                                            runner::mailbox_source(mailbox),
                                            runner::watch_source(&pause_watch));
    if (!outcome) break;  // the mailbox is always offered
    switch (outcome->index()) {
      case 0:
        co_await stats_tick();
        break;
      case 1: {
        auto& task = std::get<1>(*outcome);
        // An empty task means the mailbox has closed. The loop stops after this pass, but state is
        // still reported once more.
        if (task) co_await (*task)(*this);
        else stopped = true;
        co_await notify_state();
        break;
      }
      default:
        // Index 2 is the pause watch; its new value is stored before the hook runs, so
        // on_pause_changed and report_paused read the new flag.
        paused = std::get<2>(*outcome);
        co_await on_pause_changed();
        co_await notify_state();
        break;
    }
  }
}

asio::awaitable<void> SenderInner::stats_tick() {
  // Dereferences peer_connection without a check; this relies on the tick being offered only while
  // one is held.
  auto report = co_await publisher.peer_connection->pc.get_stats();
  // A failed stats request skips this tick without a record and leaves the history unchanged.
  if (!report) co_return;
  webrtc::SendStatsFigures figures;
  stats_history.collect_send_stats(std::move(*report), texts_.stats_label, figures);
  co_await report_stats(figures);
}

asio::awaitable<void> SenderInner::notify_state() {
  // Asks the sender's hook what "paused" means, then reports the stored state with that flag.
  const bool paused_now = co_await report_paused();
  co_await state_notifier.notify(paused_now);
}

asio::awaitable<void> SenderInner::update_state(SenderConnectionState state) {
  const bool paused_now = co_await report_paused();
  co_await state_notifier.update(state, paused_now);
}

asio::awaitable<void> SenderInner::close_unless_connection_failure(const ClientResult<void>& outcome) {
  // Success, or a lost signalling connection, leaves the publication in place so recovery can take
  // it up; any other error ends it.
  if (!outcome && !outcome.error().is_connection_failure()) co_await close_publisher();
}

asio::awaitable<void> SenderInner::on_negotiation_needed_event(std::uint32_t event_id) {
  auto restarted = co_await publisher.on_negotiation_needed_event(event_id);
  co_await close_unless_connection_failure(restarted);
}

asio::awaitable<void> SenderInner::on_ice_connection_change(webrtc::IceConnectionState new_state) {
  MLOG_DEBUG(texts_.inner_target, "on_ice_connection_change: {}", webrtc::debug(new_state));
  co_await update_state(sender_state(new_state));
  auto recovered = co_await publisher.on_ice_connection_change(new_state);
  co_await close_unless_connection_failure(recovered);
}

asio::awaitable<void> SenderInner::on_hang_up(orvo::data::Hangup hangup) {
  const auto* live = publisher.signal_publisher.is_active() ? publisher.signal_publisher.publication()
                                                            : nullptr;
  // Hang-ups are ignored when no publication is active, or when they name a session other than the
  // live one.
  if (!live || live->session_id != hangup.session_id.value) co_return;
  (void)co_await publisher.close();
  // A hang-up that cannot be retried ends the sender. A retryable one publishes again if the
  // sender still wants to.
  if (!hangup.retryable) {
    co_await close_publisher();
  } else if (wants_publication()) {
    co_await try_publish();
  } else {
    // The publication is gone: the host must not keep seeing it. What the
    // sender holds stays, so the end of a pause publishes again.
    co_await update_state(SenderConnectionState::Closed);
  }
}

asio::awaitable<void> SenderInner::on_orvo_recovered(
    orvo::OrvoClient client, std::shared_ptr<const RecoveredSessionIds> recovered) {
  // `recovered` is dereferenced without a null check.
  auto outcome = co_await publisher.on_orvo_recovered(std::move(client), *recovered);
  // A publish refused for good would leave the host a stale Connected and
  // no publication behind it.
  const bool refused = !outcome && !outcome.error().is_connection_failure();
  co_await after_recovery(std::move(outcome));
  if (refused) co_await close_publisher();
}

namespace sender {

asio::awaitable<ClientResult<void>> ran(asio::awaitable<pelora::expected<void, runner::RunnerError>> request) {
  auto done = co_await std::move(request);
  // A runner failure, such as a closed mailbox, becomes an OrvoClientError carrying that runner
  // error.
  if (!done) co_return pelora::unexpected(OrvoClientError(done.error()));
  co_return ClientResult<void>{};
}

void post_hang_up(const SenderAddress& address, orvo::data::Hangup hangup, std::string_view target) {
  // If the post fails it is logged under `target`, together with the last string as its
  // description.
  runner::post_or_log(
      address,
      [hangup = std::move(hangup)](SenderInner& inner) mutable { return inner.on_hang_up(std::move(hangup)); },
      target, "self.inner, async move |inner| { inner.on_hang_up(hangup).await }");
}

void post_recovered(const SenderAddress& address, orvo::OrvoClient client,
                    std::shared_ptr<const RecoveredSessionIds> recovered) {
  (void)address.post([client = std::move(client), recovered = std::move(recovered)](
                         SenderInner& inner) mutable {
    return inner.on_orvo_recovered(std::move(client), std::move(recovered));
  });
}

}  // namespace sender

}  // namespace orvo_client
