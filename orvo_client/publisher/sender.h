// What the camera, microphone and screen senders share. Each is an actor: a
// handle posts into the mailbox of one task that owns a SenderInner and runs
// the posted operations, the statistics tick (only while a connection
// exists) and changes of the pause flag, one at a time, each to its end.
// Hang-ups, recovered sessions and the connection's events are handled here
// the same way for all three; the senders fill in the hooks.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "orvo/data/event.h"
#include "orvo_client/candidate_sender.h"
#include "orvo_client/listener/listener.h"
#include "orvo_client/publisher/media_publisher.h"
#include "orvo_client/publisher/state_notifier.h"
#include "runner/oneshot.h"
#include "runner/spawn.h"
#include "runner/task_channel.h"
#include "runner/watch.h"
#include "webrtc/rtc_stats/history.h"

namespace orvo_client {

class SenderInner;
using SenderAddress = runner::TaskSender<SenderInner>;
using PauseWatch = runner::WatchReceiver<bool>;

// The mute flags a sender hands update_media_state.
inline constexpr bool kMuted = true;
inline constexpr bool kUnmuted = false;

// What tells the three senders apart, besides their hooks.
struct SenderTexts {
  std::string_view inner_target;   // the actor's records
  std::string_view handle_target;  // the handle's records
  std::string_view stopped;        // logged when the loop ends
  std::string_view stats_label;    // starts the statistics records
};

class SenderInner : public PcEventOwner {
 public:
  // Everything a sender is built from.
  struct Parts {
    webrtc_async::PeerConnectionContext context;
    orvo::OrvoClient client;
    CandidateSender candidate_sender;
    ListenerWrap listener;
    PauseWatch pause_watch;
  };

  SenderInner(MediaPublisherKind kind, Parts parts, runner::WeakTaskSender<SenderInner> self,
              const SenderTexts& texts);

  // The loop, then the close; gives the state up when it ends.
  static asio::awaitable<void> task(std::unique_ptr<SenderInner> inner,
                                    runner::TaskReceiver<SenderInner> mailbox);

  std::optional<std::uint64_t> pc_id() const override { return publisher.pc_id(); }
  asio::awaitable<void> on_negotiation_needed_event(std::uint32_t event_id) override;
  asio::awaitable<void> on_ice_connection_change(webrtc::IceConnectionState new_state) override;

  // The server ended a publication; only this sender's live one counts.
  asio::awaitable<void> on_hang_up(orvo::data::Hangup hangup);
  asio::awaitable<void> on_orvo_recovered(orvo::OrvoClient client,
                                          std::shared_ptr<const RecoveredSessionIds> recovered);

  // The stored state, or a new one, with the sender's paused flag.
  asio::awaitable<void> notify_state();
  asio::awaitable<void> update_state(SenderConnectionState state);

  // Ends the publication and the sender's media: unpublishes, forgets what
  // the sender held, starts an empty history and reports Closed.
  virtual asio::awaitable<void> close_publisher() = 0;
  // Publishes when the sender's media is wanted and not paused.
  virtual asio::awaitable<void> try_publish() = 0;

  MediaPublisher<SenderInner> publisher;
  StateNotifier state_notifier;
  ListenerWrap listener;
  webrtc::RtcStatsHistory stats_history;
  PauseWatch pause_watch;
  bool paused = false;
  bool stopped = false;

 protected:
  // What "paused" means in this sender's state reports.
  virtual asio::awaitable<bool> report_paused() = 0;
  // Whether try_publish would publish.
  virtual bool wants_publication() const = 0;
  // Runs after `paused` took the watch's new value.
  virtual asio::awaitable<void> on_pause_changed() = 0;
  virtual asio::awaitable<void> report_stats(const webrtc::SendStatsFigures& figures) = 0;
  // The recovery reached its end (`created`: on a new connection) or failed.
  virtual asio::awaitable<void> after_recovery(ClientResult<bool> outcome) = 0;
  // Drops an error that is a lost signalling connection; any other closes.
  asio::awaitable<void> close_unless_connection_failure(const ClientResult<void>& outcome);

  const SenderTexts& texts() const { return texts_; }

 private:
  asio::awaitable<void> run(runner::TaskReceiver<SenderInner>& mailbox);
  asio::awaitable<void> stats_tick();

  const SenderTexts& texts_;
};

// The handle's side: starts the actor, posts and asks.
namespace sender {

// Builds `Inner` with its own weak address and spawns its task.
template <class Inner>
SenderAddress start(const asio::any_io_executor& executor, SenderInner::Parts parts) {
  auto [tx, rx] = runner::mailbox<SenderInner>();
  auto inner = std::make_unique<Inner>(std::move(parts), tx.downgrade());
  runner::spawn(executor, SenderInner::task(std::move(inner), std::move(rx)));
  return std::move(tx);
}

// Posts `f` (Inner&, reply sender -> awaitable<void>), which answers through
// the reply sender whenever it chooses, and waits for that answer.
template <class Inner, class F>
asio::awaitable<ClientResult<void>> ask(const SenderAddress& address, F f) {
  auto slot = runner::oneshot<ClientResult<void>>();
  auto rx = std::move(slot.second);
  auto posted = address.post([f = std::move(f), tx = std::move(slot.first)](SenderInner& s) mutable {
    return f(static_cast<Inner&>(s), std::move(tx));
  });
  if (!posted) co_return pelora::unexpected(OrvoClientError(posted.error()));
  auto reply = co_await rx.wait();
  if (!reply) co_return pelora::unexpected(OrvoClientError(runner::RunnerError::RequestCancelled));
  co_return std::move(*reply);
}

// A request's completion as the handle's result.
asio::awaitable<ClientResult<void>> ran(asio::awaitable<pelora::expected<void, runner::RunnerError>> request);

void post_hang_up(const SenderAddress& address, orvo::data::Hangup hangup, std::string_view target);
void post_recovered(const SenderAddress& address, orvo::OrvoClient client,
                    std::shared_ptr<const RecoveredSessionIds> recovered);

}  // namespace sender

}  // namespace orvo_client
