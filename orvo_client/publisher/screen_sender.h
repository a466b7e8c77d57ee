// ScreenSender: the local screen share in one conference, a desktop-capture
// source and, when given, the system audio. Open answers once the sources
// are held (and put on a live share); publishing goes on after the answer.
//
//   ScreenSender screen(executor, {context, client, candidates, listener, pause_watch});
//   co_await screen.open_my_screen(std::move(desktop), std::nullopt, std::nullopt);
#pragma once

#include <optional>

#include "orvo/data/comm.h"
#include "orvo_client/publisher/sender.h"
#include "webrtc/rtc_object.h"

namespace orvo_client {

class ScreenSenderInner final : public SenderInner {
 public:
  ScreenSenderInner(Parts parts, runner::WeakTaskSender<SenderInner> self);

  asio::awaitable<void> open_my_screen(webrtc::RtcObject desktop_source,
                                       std::optional<webrtc::RtcObject> sys_audio_source,
                                       std::optional<orvo::data::Rectangle> param,
                                       runner::OneshotSender<ClientResult<void>> reply);
  // Tells one participant which publication carries the share.
  asio::awaitable<void> syncrhonize_param(orvo::data::UserId user_id);

  asio::awaitable<void> close_publisher() override;
  asio::awaitable<void> try_publish() override;
  asio::awaitable<void> on_media_source_ended() override;

  std::optional<webrtc::RtcObject> desktop_source;
  std::optional<webrtc::RtcObject> sys_audio_source;
  std::optional<orvo::data::Rectangle> param;

 private:
  bool video_is_mute() const { return !desktop_source || paused; }
  bool audio_is_mute() const { return !sys_audio_source || paused; }

  asio::awaitable<bool> report_paused() override;
  bool wants_publication() const override { return !video_is_mute(); }
  asio::awaitable<void> on_pause_changed() override;
  asio::awaitable<void> report_stats(const webrtc::SendStatsFigures& f) override;
  asio::awaitable<void> after_recovery(ClientResult<bool> outcome) override;

  // False without a connection.
  asio::awaitable<ClientResult<bool>> attach_sources();
  // The held sources onto a new connection; the first failure counts.
  asio::awaitable<ClientResult<void>> setup_source();
  asio::awaitable<ClientResult<void>> try_pause();
  // After a failed attach nothing of the share may stay on the connection.
  asio::awaitable<void> take_sources_off();
  void release_sources();

  // The connection that carries system audio of an earlier open, if any.
  std::optional<std::uint64_t> audio_on_pc_;
};

class ScreenSender {
 public:
  ScreenSender(const asio::any_io_executor& executor, SenderInner::Parts parts);

  asio::awaitable<ClientResult<void>> open_my_screen(webrtc::RtcObject desktop_source,
                                                     std::optional<webrtc::RtcObject> sys_audio_source,
                                                     std::optional<orvo::data::Rectangle> param) const;
  // Whether the close was queued.
  ClientResult<void> close() const;
  // Once it has run, whatever it achieved.
  asio::awaitable<ClientResult<void>> syncrhonize_param(orvo::data::UserId user_id) const;
  void on_hang_up(orvo::data::Hangup hangup) const;
  void on_orvo_recovered(orvo::OrvoClient client,
                         std::shared_ptr<const RecoveredSessionIds> recovered) const;

  // Only for looking into the actor between its operations.
  const SenderAddress& address() const { return address_; }

 private:
  SenderAddress address_;
};

}  // namespace orvo_client
