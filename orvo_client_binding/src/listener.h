// The caller's listener record as the engine's ConferenceListener. Each
// operation logs one Info record and calls the record's callback of the same
// name (never the one at the same position: the record keeps its own order).
// The record copy is released when the last holder of the delegate goes.
#pragma once

#include <string>

#include "orvo_client/listener/listener.h"
#include "orvo_client_binding/src/callback.h"

namespace orvo_client_binding {

// The figures of the log lines: the shortest decimal form that reads back to
// the same value, never with an exponent ("0.00001", "3", "nan").
std::string float_text(double value);

// Exposes each engine event as one override that returns an awaitable with no suspension point.
// The engine awaits it, and the caller's callback runs inside that await.
class ListenerDelegate final : public orvo_client::ConferenceListener {
 public:
  // Takes the copy by move. From then on every handler reads only this copy, never the caller's
  // original record.
  explicit ListenerDelegate(ListenerCopy record) : copy_(std::move(record)) {}

  asio::awaitable<void> on_terminate(orvo_client::OrvoClientError error) override;
  // Takes the talking set to match the base signature. The implementation ignores it.
  asio::awaitable<void> on_recovered(std::vector<orvo_client::ConferenceUser> users,
                                     orvo_client::TalkingSet talking) override;
  asio::awaitable<void> on_user_joined(std::string_view user_id, std::string_view name) override;
  asio::awaitable<void> on_user_left(std::string_view user_id) override;
  asio::awaitable<void> on_peer_normal_state_updated(std::string_view user_id,
                                                     orvo_client::OrvoSdkRemoteDeviceState video,
                                                     std::uint32_t layers) override;
  asio::awaitable<void> on_peer_audio_state_updated(std::string_view user_id,
                                                    bool has_audio) override;
  // rect may be null. The implementation then passes a null rectangle to the callback and logs the
  // empty form.
  asio::awaitable<void> on_peer_screen_state_updated(std::string_view user_id,
                                                     orvo_client::OrvoSdkRemoteDeviceState video,
                                                     bool has_audio, std::uint32_t layers,
                                                     const orvo::data::Rectangle* rect) override;
  asio::awaitable<void> on_talking_state(std::string_view user_id, bool talking) override;
  asio::awaitable<void> on_my_talking_state(bool talking) override;
  asio::awaitable<void> on_my_camera_update(orvo_client::OrvoSdkMediaConnectState state) override;
  asio::awaitable<void> on_my_microphone_update(
      orvo_client::OrvoSdkMediaConnectState state) override;
  asio::awaitable<void> on_my_screen_update(orvo_client::OrvoSdkMediaConnectState state) override;
  asio::awaitable<void> on_my_mic_stats(std::uint64_t rtt_in_ms, double jitter, double byte_rate,
                                        std::uint64_t packets_lost, double fraction_lost) override;
  asio::awaitable<void> on_my_camera_stats(std::uint64_t rtt_in_ms, double jitter, double byte_rate,
                                           std::uint64_t packets_lost, double fraction_lost,
                                           std::uint32_t width, std::uint32_t height,
                                           std::uint32_t fps,
                                           webrtc::QualityLimitationReason reason) override;
  asio::awaitable<void> on_my_screen_stats(std::uint64_t rtt_in_ms, double jitter, double byte_rate,
                                           std::uint64_t packets_lost, double fraction_lost,
                                           std::uint32_t width, std::uint32_t height,
                                           std::uint32_t fps,
                                           webrtc::QualityLimitationReason reason) override;
  asio::awaitable<void> on_peer_camera_stats(std::string_view user_id, std::uint64_t rtt_in_ms,
                                             double jitter, double byte_rate,
                                             std::uint64_t packets_lost, double fraction_lost,
                                             std::uint32_t width, std::uint32_t height,
                                             std::uint32_t fps) override;
  asio::awaitable<void> on_peer_screen_stats(std::string_view user_id, std::uint64_t rtt_in_ms,
                                             double jitter, double byte_rate,
                                             std::uint64_t packets_lost, double fraction_lost,
                                             std::uint32_t width, std::uint32_t height,
                                             std::uint32_t fps) override;
  asio::awaitable<void> on_global_audio_stats(std::uint64_t rtt_in_ms, double jitter,
                                              double byte_rate, std::uint64_t packets_lost,
                                              double fraction_lost) override;

 private:
  // Returns a reference into copy_, so it stays valid for the delegate's whole life. Every handler
  // checks a function pointer through it before calling.
  const OrvoListenerDelegate& c() const { return copy_.record(); }

  // Owned for the delegate's lifetime. Its destruction is what hands the record back.
  ListenerCopy copy_;
};

}  // namespace orvo_client_binding
