/*
 * Turns the engine's listener events into calls on the caller's C listener record. Each coroutine
 * handler writes one Info line under kListenerTarget and converts its arguments to flat forms:
 * string views with 32-bit lengths, enum casts, a copied rectangle, a reason text or a converted
 * error code. It then calls the callback of the same name only when the record holds one, passing
 * the record's user_data last. Views and pointers given to callbacks point into the handler's own
 * arguments and locals. No handler suspends; each ends with co_return once the callback returns.
 */
#include "orvo_client_binding/src/listener.h"

#include <charconv>
#include <cstdint>

#include "mlog/log.h"
#include "orvo_client_binding/src/error.h"
#include "webrtc/rtc_stats/text_form.h"

namespace orvo_client_binding {
namespace {

// Makes a flat view from a pointer and a byte count. No terminating null is added, and the size is
// cast to 32 bits.
OrvoSdkStringView view(std::string_view text) {
  return OrvoSdkStringView{text.data(), static_cast<std::uint32_t>(text.size())};
}

// The cast keeps the engine enum's numeric value, so the log name comes from the flat enum's name
// table in error.h.
std::string_view state_name(orvo_client::OrvoSdkRemoteDeviceState s) {
  return remote_state_name(static_cast<OrvoSdkRemoteDeviceState>(s));
}
std::string_view state_name(orvo_client::OrvoSdkMediaConnectState s) {
  return connect_state_name(static_cast<OrvoSdkMediaConnectState>(s));
}
// Used only in log text; the callbacks get the bool itself.
const char* yes_no(bool b) { return b ? "true" : "false"; }

// "rtt_in_ms(<rtt>) jitter(<jitter>ms) <rate>, <lost>, <fraction>"
std::string link_figures(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                         double fraction) {
  // Example: rtt 12, jitter 0.5, rate 1000, lost 3, fraction 0.01 gives "rtt_in_ms(12)
  // jitter(0.5ms) 1000, 3, 0.01". The integers go to fmt unchanged, and the doubles go through
  // float_text.
  return fmt::format("rtt_in_ms({}) jitter({}ms) {}, {}, {}", rtt, float_text(jitter),
                     float_text(rate), lost, float_text(fraction));
}

}  // namespace

// Example: 1e-5 gives "0.00001" and 3.0 gives "3".
std::string float_text(double value) {
  // Fixed notation without a precision is the shortest that reads back; the
  // largest double needs 309 digits before the point.
  char buf[400];
  // to_chars writes no terminator and returns the end of what it wrote. The string is built from
  // buf up to that end.
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

// The listener's own Info line comes first, then the conversion writes its records under the error
// target. The callback gets only the flat code.
asio::awaitable<void> ListenerDelegate::on_terminate(orvo_client::OrvoClientError error) {
  MLOG_INFO(kListenerTarget, "on_terminate");
  const ErrorCodeRs code = from_client_error(std::move(error));
  if (c().on_terminate) c().on_terminate(code, c().user_data);
  co_return;
}

// The talking set is dropped. The summary array borrows its texts from users, so users must stay
// alive until the callback returns; it does, as a parameter of this frame. An empty vector still
// gives a non-null pointer with count 0.
asio::awaitable<void> ListenerDelegate::on_recovered(std::vector<orvo_client::ConferenceUser> users,
                                                     orvo_client::TalkingSet /*talking*/) {
  const auto array = UserSummaries::from_users(users);
  MLOG_INFO(kListenerTarget, "on_recovered");
  if (c().on_recovered) c().on_recovered(array.data(), array.count(), c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_user_joined(std::string_view user_id,
                                                       std::string_view name) {
  MLOG_INFO(kListenerTarget, "on_user_joined {} {}", user_id, name);
  // Both views are locals whose addresses go to the callback, so they are only good until the
  // callback returns.
  const auto id = view(user_id), n = view(name);
  if (c().on_user_joined) c().on_user_joined(&id, &n, c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_user_left(std::string_view user_id) {
  MLOG_INFO(kListenerTarget, "on_user_left {}", user_id);
  const auto id = view(user_id);
  if (c().on_user_left) c().on_user_left(&id, c().user_data);
  co_return;
}

// The layer count is passed on unchanged. Only the device state is cast to the flat enum.
asio::awaitable<void> ListenerDelegate::on_peer_normal_state_updated(
    std::string_view user_id, orvo_client::OrvoSdkRemoteDeviceState video, std::uint32_t layers) {
  MLOG_INFO(kListenerTarget, "on_peer_normal_state_updated {} has video({}) and {} layers", user_id,
            state_name(video), layers);
  const auto id = view(user_id);
  if (c().on_peer_normal_state_updated)
    c().on_peer_normal_state_updated(&id, static_cast<OrvoSdkRemoteDeviceState>(video), layers,
                                     c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_peer_audio_state_updated(std::string_view user_id,
                                                                    bool has_audio) {
  MLOG_INFO(kListenerTarget, "on_peer_audio_state_updated {} has audio({})", user_id,
            yes_no(has_audio));
  const auto id = view(user_id);
  if (c().on_peer_audio_state_updated)
    c().on_peer_audio_state_updated(&id, has_audio, c().user_data);
  co_return;
}

// rect may be null. The log then prints rectangle_text of an empty optional, and the callback gets
// a null pointer instead of a zeroed rectangle.
asio::awaitable<void> ListenerDelegate::on_peer_screen_state_updated(
    std::string_view user_id, orvo_client::OrvoSdkRemoteDeviceState video, bool has_audio,
    std::uint32_t layers, const orvo::data::Rectangle* rect) {
  MLOG_INFO(kListenerTarget,
            "on_peer_screen_state_updated {} has video({}) and {} layers has audio({}), rect({})",
            user_id, state_name(video), layers, yes_no(has_audio),
            orvo::data::rectangle_text(rect ? std::optional(*rect) : std::nullopt));
  const auto id = view(user_id);
  // Starts zeroed and is filled field by field only when rect is given. Its address is passed only
  // in that case.
  OrvoSdkRectangle area{};
  if (rect) area = {rect->left, rect->top, rect->width, rect->height};
  if (c().on_peer_screen_state_updated)
    c().on_peer_screen_state_updated(&id, static_cast<OrvoSdkRemoteDeviceState>(video), has_audio,
                                     layers, rect ? &area : nullptr, c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_talking_state(std::string_view user_id, bool talking) {
  // The two suffixes make the log read "<id> is talking" or "<id> isn't talking".
  MLOG_INFO(kListenerTarget, "on_talking_state {}{}", user_id,
            talking ? " is talking" : " isn't talking");
  const auto id = view(user_id);
  if (c().on_talking_state) c().on_talking_state(&id, talking, c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_my_talking_state(bool talking) {
  // The whole message is picked as one literal, so the format string is just "{}".
  MLOG_INFO(kListenerTarget, "{}",
            talking ? "on_my_talking_state I'm talking" : "on_my_talking_state I'm not talking");
  if (c().on_my_talking_state) c().on_my_talking_state(talking, c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_my_camera_update(
    orvo_client::OrvoSdkMediaConnectState state) {
  // The camera, microphone and screen handlers are the same pattern: log the state's name, then
  // pass the state cast to the flat enum.
  MLOG_INFO(kListenerTarget, "on_my_camera_update {}", state_name(state));
  if (c().on_my_camera_update)
    c().on_my_camera_update(static_cast<OrvoSdkMediaConnectState>(state), c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_my_microphone_update(
    orvo_client::OrvoSdkMediaConnectState state) {
  MLOG_INFO(kListenerTarget, "on_my_microphone_update {}", state_name(state));
  if (c().on_my_microphone_update)
    c().on_my_microphone_update(static_cast<OrvoSdkMediaConnectState>(state), c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_my_screen_update(
    orvo_client::OrvoSdkMediaConnectState state) {
  MLOG_INFO(kListenerTarget, "on_my_screen_update {}", state_name(state));
  if (c().on_my_screen_update)
    c().on_my_screen_update(static_cast<OrvoSdkMediaConnectState>(state), c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_my_mic_stats(std::uint64_t rtt_in_ms, double jitter,
                                                        double byte_rate,
                                                        std::uint64_t packets_lost,
                                                        double fraction_lost) {
  // The five link figures go to the callback exactly as received. float_text only shapes the log
  // line.
  MLOG_INFO(kListenerTarget, "on_my_mic_stats {}",
            link_figures(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost));
  if (c().on_my_mic_stats)
    c().on_my_mic_stats(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost, c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_my_camera_stats(
    std::uint64_t rtt_in_ms, double jitter, double byte_rate, std::uint64_t packets_lost,
    double fraction_lost, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
    webrtc::QualityLimitationReason reason) {
  // The reason's display text is copied into a string owned by this frame. The view given to the
  // callback points into it, so it stays valid for the whole call.
  const std::string reason_text(webrtc::display(reason));
  MLOG_INFO(kListenerTarget, "on_my_camera_stats {}, {}x{}@{} {}",
            link_figures(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost), width, height,
            fps, reason_text);
  // The same text serves both the log line and the callback argument.
  const auto r = view(reason_text);
  if (c().on_my_camera_stats)
    c().on_my_camera_stats(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost, width, height,
                           fps, &r, c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_my_screen_stats(
    std::uint64_t rtt_in_ms, double jitter, double byte_rate, std::uint64_t packets_lost,
    double fraction_lost, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
    webrtc::QualityLimitationReason reason) {
  // Same steps as on_my_camera_stats, but for the screen share's sender.
  const std::string reason_text(webrtc::display(reason));
  MLOG_INFO(kListenerTarget, "on_my_screen_stats {}, {}x{}@{} {}",
            link_figures(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost), width, height,
            fps, reason_text);
  const auto r = view(reason_text);
  if (c().on_my_screen_stats)
    c().on_my_screen_stats(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost, width, height,
                           fps, &r, c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_peer_camera_stats(
    std::string_view user_id, std::uint64_t rtt_in_ms, double jitter, double byte_rate,
    std::uint64_t packets_lost, double fraction_lost, std::uint32_t width, std::uint32_t height,
    std::uint32_t fps) {
  // Peer stats carry the peer's id and no quality-limitation reason, unlike the handlers for this
  // client's own camera and screen.
  MLOG_INFO(kListenerTarget, "on_peer_camera_stats {} {}, {}x{}@{}", user_id,
            link_figures(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost), width, height,
            fps);
  const auto id = view(user_id);
  if (c().on_peer_camera_stats)
    c().on_peer_camera_stats(&id, rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost, width,
                             height, fps, c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_peer_screen_stats(
    std::string_view user_id, std::uint64_t rtt_in_ms, double jitter, double byte_rate,
    std::uint64_t packets_lost, double fraction_lost, std::uint32_t width, std::uint32_t height,
    std::uint32_t fps) {
  // Same steps as on_peer_camera_stats, but for the peer's screen share.
  MLOG_INFO(kListenerTarget, "on_peer_screen_stats {} {}, {}x{}@{}", user_id,
            link_figures(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost), width, height,
            fps);
  const auto id = view(user_id);
  if (c().on_peer_screen_stats)
    c().on_peer_screen_stats(&id, rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost, width,
                             height, fps, c().user_data);
  co_return;
}

asio::awaitable<void> ListenerDelegate::on_global_audio_stats(std::uint64_t rtt_in_ms,
                                                              double jitter, double byte_rate,
                                                              std::uint64_t packets_lost,
                                                              double fraction_lost) {
  // Audio stats that belong to no single user, so no id is passed.
  MLOG_INFO(kListenerTarget, "on_global_audio_stats {}",
            link_figures(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost));
  if (c().on_global_audio_stats)
    c().on_global_audio_stats(rtt_in_ms, jitter, byte_rate, packets_lost, fraction_lost,
                              c().user_data);
  co_return;
}

}  // namespace orvo_client_binding
