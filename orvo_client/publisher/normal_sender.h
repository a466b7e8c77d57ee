// NormalSender: the local camera's publication in one conference. Nothing
// hands it a video source, so it runs and reports its state but does not
// publish; it follows the server's simulcast subscriptions of its session.
//
//   NormalSender camera(executor, {context, client, candidates, listener, pause_watch});
//   (void)co_await camera.set_simulcast_subscription(session_id, true, false, false);
#pragma once

#include <optional>

#include "orvo_client/publisher/sender.h"
#include "webrtc/rtc_object.h"

namespace orvo_client {

class NormalSenderInner final : public SenderInner {
 public:
  NormalSenderInner(Parts parts, runner::WeakTaskSender<SenderInner> self);

  asio::awaitable<void> set_simulcast_subscription(std::string session_id, bool low, bool mid, bool high);

  asio::awaitable<void> close_publisher() override;
  asio::awaitable<void> try_publish() override;
  asio::awaitable<void> on_media_source_ended() override;

  // Empty at start and only ever emptied here; tests fill it directly.
  std::optional<webrtc::RtcObject> video_source;

 private:
  asio::awaitable<bool> report_paused() override;
  bool wants_publication() const override { return video_source && !paused; }
  asio::awaitable<void> on_pause_changed() override;
  asio::awaitable<void> report_stats(const webrtc::SendStatsFigures& f) override;
  asio::awaitable<void> after_recovery(ClientResult<bool> outcome) override;

  asio::awaitable<ClientResult<void>> setup_source(bool is_mute);
  asio::awaitable<ClientResult<void>> try_pause();
  asio::awaitable<void> try_resume();
  asio::awaitable<ClientResult<void>> remove_video_source();
};

class NormalSender {
 public:
  NormalSender(const asio::any_io_executor& executor, SenderInner::Parts parts);

  // Ok once queued.
  ClientResult<void> set_simulcast_subscription(std::string session_id, bool low, bool mid,
                                                bool high) const;
  void on_hang_up(orvo::data::Hangup hangup) const;
  void on_orvo_recovered(orvo::OrvoClient client,
                         std::shared_ptr<const RecoveredSessionIds> recovered) const;

  // Only for looking into the actor between its operations, and for giving
  // it a source in tests.
  const SenderAddress& address() const { return address_; }

 private:
  SenderAddress address_;
};

}  // namespace orvo_client
