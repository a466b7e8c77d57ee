// GlobalAudioReceiver: the conference's mixed audio, one per conference. An
// actor like the video receivers; a failure that is not a lost signalling
// connection ends the receiver (not the conference) with one on_terminate.
//
//   auto audio = GlobalAudioReceiver::create(executor, {context, client, candidates, listener,
//                                                       1.0f, pause_watch});
//   audio->on_hang_up(hangup);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "orvo/data/event.h"
#include "orvo_client/candidate_sender.h"
#include "orvo_client/listener/listener.h"
#include "orvo_client/subscriber/av_receiver.h"
#include "orvo_client/subscriber/media_subscriber.h"
#include "runner/task_channel.h"
#include "runner/watch.h"
#include "webrtc/rtc_stats/history.h"

namespace orvo_client {

struct Volume {
  float level = 1.0f;
  bool muted = false;
  float effective() const { return muted ? 0.0f : level; }
};

class GlobalAudioReceiverInner;
using GlobalAudioAddress = runner::TaskSender<GlobalAudioReceiverInner>;

struct GlobalAudioParts {
  webrtc_async::PeerConnectionContext context;
  orvo::OrvoClient client;
  CandidateSender candidate_sender;
  ListenerWrap listener;
  float volume = 1.0f;
  runner::WatchReceiver<bool> pause_watch;
};

class GlobalAudioReceiverInner final : public PcEventOwner {
 public:
  GlobalAudioReceiverInner(GlobalAudioParts parts, runner::WeakTaskSender<GlobalAudioReceiverInner> self);

  static asio::awaitable<void> task(std::uint64_t id, std::unique_ptr<GlobalAudioReceiverInner> inner,
                                    runner::TaskReceiver<GlobalAudioReceiverInner> mailbox);

  std::optional<std::uint64_t> pc_id() const override { return subscriber.pc_id(); }
  asio::awaitable<void> on_negotiation_needed_event(std::uint32_t event_id) override;
  asio::awaitable<void> on_ice_connection_change(webrtc::IceConnectionState new_state) override;
  asio::awaitable<void> on_media_source_ended() override;

  asio::awaitable<void> pull();
  asio::awaitable<void> on_hang_up(orvo::data::Hangup hangup);
  asio::awaitable<void> orvo_recovered(orvo::OrvoClient client, RecoveredIds recovered);
  asio::awaitable<ClientResult<void>> set_pc_volume(float volume);
  asio::awaitable<void> close();

  MediaSubscriber<GlobalAudioReceiverInner> subscriber;
  Volume volume;
  ListenerWrap listener;
  webrtc::RtcStatsHistory stats_history;
  runner::WatchReceiver<bool> pause_watch;
  bool stopped = false;

 private:
  asio::awaitable<void> run(runner::TaskReceiver<GlobalAudioReceiverInner>& mailbox);
  asio::awaitable<void> stats_tick();
  // A lost signalling connection waits for the recovery; anything else
  // ends the receiver and is reported once.
  asio::awaitable<void> terminate_unless_connection_failure(OrvoClientError error);

  runner::Timings timings_;
};

class GlobalAudioReceiver {
 public:
  // Starts the actor and posts its first pull.
  static ClientResult<GlobalAudioReceiver> create(const asio::any_io_executor& executor,
                                                  GlobalAudioParts parts);

  void on_hang_up(orvo::data::Hangup hangup) const;
  void orvo_recovered(orvo::OrvoClient client, RecoveredIds recovered) const;

  std::uint64_t id() const { return id_; }
  const GlobalAudioAddress& address() const { return *addr_; }

 private:
  GlobalAudioReceiver(std::shared_ptr<GlobalAudioAddress> addr, std::uint64_t id)
      : addr_(std::move(addr)), id_(id) {}

  std::shared_ptr<GlobalAudioAddress> addr_;
  std::uint64_t id_;
};

}  // namespace orvo_client
