// MicSender: the local microphone's publication in one conference. Open
// answers as soon as the microphone is wanted (publishing goes on after the
// answer); close keeps the publication and closes only the track.
//
//   MicSender mic(executor, {context, client, candidates, listener, pause_watch});
//   co_await mic.open_my_microphone();
#pragma once

#include "orvo_client/publisher/sender.h"

namespace orvo_client {

class MicSenderInner final : public SenderInner {
 public:
  MicSenderInner(Parts parts, runner::WeakTaskSender<SenderInner> self);

  asio::awaitable<void> open_my_microphone(runner::OneshotSender<ClientResult<void>> reply);
  asio::awaitable<void> close_microphone();

  asio::awaitable<void> close_publisher() override;
  asio::awaitable<void> try_publish() override;
  asio::awaitable<void> on_media_source_ended() override;

  bool microphone_wanted = false;

 private:
  asio::awaitable<bool> report_paused() override;
  bool wants_publication() const override { return microphone_wanted && !paused; }
  asio::awaitable<void> on_pause_changed() override;
  asio::awaitable<void> report_stats(const webrtc::SendStatsFigures& f) override;
  asio::awaitable<void> after_recovery(ClientResult<bool> outcome) override;

  // False without a connection.
  asio::awaitable<ClientResult<bool>> open_microphone_track();
  // Whether the track closed; a failure is logged.
  asio::awaitable<bool> close_microphone_track();
};

class MicSender {
 public:
  MicSender(const asio::any_io_executor& executor, SenderInner::Parts parts);

  asio::awaitable<ClientResult<void>> open_my_microphone() const;
  // Ok once queued.
  ClientResult<void> close_my_microphone() const;
  void on_hang_up(orvo::data::Hangup hangup) const;
  void on_orvo_recovered(orvo::OrvoClient client,
                         std::shared_ptr<const RecoveredSessionIds> recovered) const;

  // Only for looking into the actor between its operations.
  const SenderAddress& address() const { return address_; }

 private:
  SenderAddress address_;
};

}  // namespace orvo_client
