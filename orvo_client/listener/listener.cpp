/*
 * Gives ConferenceListener its one default body, which only logs a spatial-layer change, and
 * defines every ListenerWrap operation as a guarded pass-through. Each wrapper call reads the
 * shared enabled flag once. If the flag is clear, the coroutine ends at once and its arguments are
 * dropped with its frame. Otherwise it copies the shared listener pointer into its own frame and
 * awaits the same-named ConferenceListener operation with the same arguments. Owning arguments are
 * moved on, while views, enums, numbers and the rectangle pointer go on as they came.
 */
#include "orvo_client/listener/listener.h"

#include "mlog/log.h"

namespace orvo_client {

// Default for slot 5: an implementer that does not override it gets a log line and nothing else,
// and the awaiting caller resumes as soon as the log call returns.
asio::awaitable<void> ConferenceListener::on_spatial_layer_updated(std::string_view user_id,
                                                                   VideoLayer layer) {
  MLOG_INFO("orvo_client::listener", "on_spatial_layer_updated {} {}", user_id, name(layer));
  co_return;
}

// Every forwarding call: the flag read once, at its start; the listener kept
// by the call itself, so the call outlives the wrapper it came through.
#define ORVO_FORWARD(call)                     \
  if (!enabled_->load()) co_return;            \
  auto listener = listener_;                   \
  co_await listener->call

// The error is moved into the listener's by-value parameter; if the wrapper is disabled, it is
// destroyed with this frame instead.
asio::awaitable<void> ListenerWrap::on_terminate(OrvoClientError error) const {
  ORVO_FORWARD(on_terminate(std::move(error)));
}

// Both containers are moved on, so the listener receives the very vector and set the engine
// passed, without copying their elements.
asio::awaitable<void> ListenerWrap::on_recovered(std::vector<ConferenceUser> users,
                                                 TalkingSet talking) const {
  ORVO_FORWARD(on_recovered(std::move(users), std::move(talking)));
}

asio::awaitable<void> ListenerWrap::on_user_joined(std::string_view user_id,
                                                   std::string_view name) const {
  ORVO_FORWARD(on_user_joined(user_id, name));
}

asio::awaitable<void> ListenerWrap::on_user_left(std::string_view user_id) const {
  ORVO_FORWARD(on_user_left(user_id));
}

asio::awaitable<void> ListenerWrap::on_peer_normal_state_updated(std::string_view user_id,
                                                                 OrvoSdkRemoteDeviceState video,
                                                                 std::uint32_t layers) const {
  ORVO_FORWARD(on_peer_normal_state_updated(user_id, video, layers));
}

asio::awaitable<void> ListenerWrap::on_spatial_layer_updated(std::string_view user_id,
                                                             VideoLayer layer) const {
  ORVO_FORWARD(on_spatial_layer_updated(user_id, layer));
}

asio::awaitable<void> ListenerWrap::on_peer_audio_state_updated(std::string_view user_id,
                                                                bool has_audio) const {
  ORVO_FORWARD(on_peer_audio_state_updated(user_id, has_audio));
}

// rect goes on as the same pointer, so whatever it points at must live until the listener's call
// completes, the same rule the header sets for text views.
asio::awaitable<void> ListenerWrap::on_peer_screen_state_updated(
    std::string_view user_id, OrvoSdkRemoteDeviceState video, bool has_audio,
    std::uint32_t layers, const orvo::data::Rectangle* rect) const {
  ORVO_FORWARD(on_peer_screen_state_updated(user_id, video, has_audio, layers, rect));
}

asio::awaitable<void> ListenerWrap::on_talking_state(std::string_view user_id, bool talking) const {
  ORVO_FORWARD(on_talking_state(user_id, talking));
}

asio::awaitable<void> ListenerWrap::on_my_talking_state(bool talking) const {
  ORVO_FORWARD(on_my_talking_state(talking));
}

asio::awaitable<void> ListenerWrap::on_my_camera_update(OrvoSdkMediaConnectState state) const {
  ORVO_FORWARD(on_my_camera_update(state));
}

asio::awaitable<void> ListenerWrap::on_my_microphone_update(OrvoSdkMediaConnectState state) const {
  ORVO_FORWARD(on_my_microphone_update(state));
}

asio::awaitable<void> ListenerWrap::on_my_screen_update(OrvoSdkMediaConnectState state) const {
  ORVO_FORWARD(on_my_screen_update(state));
}

// The statistics forwards pass each figure in the listener's own order; neighbours often share a
// type (jitter and byte_rate are both double, width, height and fps all uint32_t), so a swapped
// argument would still compile.
asio::awaitable<void> ListenerWrap::on_my_mic_stats(std::uint64_t rtt_in_ms, double jitter,
                                                    double byte_rate, std::uint64_t packets_lost,
                                                    double fraction_lost) const {
  ORVO_FORWARD(on_my_mic_stats(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost));
}

// Camera and screen stats carry four values beyond the microphone's five: width, height, fps and
// the quality limitation reason.
asio::awaitable<void> ListenerWrap::on_my_camera_stats(
    std::uint64_t rtt_in_ms, double jitter, double byte_rate, std::uint64_t packets_lost,
    double fraction_lost, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
    webrtc::QualityLimitationReason reason) const {
  ORVO_FORWARD(on_my_camera_stats(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost,
                                  width, height, fps, reason));
}

asio::awaitable<void> ListenerWrap::on_my_screen_stats(
    std::uint64_t rtt_in_ms, double jitter, double byte_rate, std::uint64_t packets_lost,
    double fraction_lost, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
    webrtc::QualityLimitationReason reason) const {
  ORVO_FORWARD(on_my_screen_stats(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost,
                                  width, height, fps, reason));
}

// Peer stats lead with the user id and end at fps: the listener's peer slots take no limitation
// reason.
asio::awaitable<void> ListenerWrap::on_peer_camera_stats(
    std::string_view user_id, std::uint64_t rtt_in_ms, double jitter, double byte_rate,
    std::uint64_t packets_lost, double fraction_lost, std::uint32_t width, std::uint32_t height,
    std::uint32_t fps) const {
  ORVO_FORWARD(on_peer_camera_stats(user_id, rtt_in_ms, jitter, byte_rate, packets_lost,
                                    fraction_lost, width, height, fps));
}

asio::awaitable<void> ListenerWrap::on_peer_screen_stats(
    std::string_view user_id, std::uint64_t rtt_in_ms, double jitter, double byte_rate,
    std::uint64_t packets_lost, double fraction_lost, std::uint32_t width, std::uint32_t height,
    std::uint32_t fps) const {
  ORVO_FORWARD(on_peer_screen_stats(user_id, rtt_in_ms, jitter, byte_rate, packets_lost,
                                    fraction_lost, width, height, fps));
}

// Last use of the macro, which is undefined right below so the name stays local to this file.
asio::awaitable<void> ListenerWrap::on_global_audio_stats(std::uint64_t rtt_in_ms, double jitter,
                                                          double byte_rate,
                                                          std::uint64_t packets_lost,
                                                          double fraction_lost) const {
  ORVO_FORWARD(on_global_audio_stats(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost));
}

#undef ORVO_FORWARD

}  // namespace orvo_client
