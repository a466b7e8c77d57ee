// Receivers' state reports turned into the peers' device states.
#include "orvo_client/conference/conference.h"

namespace orvo_client {
namespace {

constexpr std::string_view kReportInner = "orvo_client::conference::inner";
constexpr std::string_view kSubscriber = "orvo_client::subscriber";

constexpr auto kClosed = static_cast<std::uint8_t>(AvReceiveState::Closed);
constexpr auto kLastState = static_cast<std::uint8_t>(AvReceiveState::Paused);

enum class Verdict { Ignore, Report, ForgetAndReport };

// Only the receiver tracked for the user reports, and its Closed forgets
// it; with none tracked a Closed is still reported, anything else is stale.
Verdict judge(const AvReceiver* tracked, std::uint64_t receiver_id, std::uint8_t state) {
  if (!tracked) return state == kClosed ? Verdict::Report : Verdict::Ignore;
  if (tracked->id() != receiver_id) return Verdict::Ignore;
  return state == kClosed ? Verdict::ForgetAndReport : Verdict::Report;
}

// Stores the new receive state; the new device state when it differs from
// the old one, both read with the current video flag.
template <class Publisher>
std::optional<OrvoSdkRemoteDeviceState> store_state(Publisher& publisher, std::uint8_t state) {
  const auto old_state = device_state(publisher);
  publisher.receive_state = state;
  const auto new_state = device_state(publisher);
  if (new_state == old_state) return std::nullopt;
  return new_state;
}

}  // namespace

asio::awaitable<void> ConferenceInner::on_av_subscriber_event(AvSubscriberEvent event) {
  using orvo::data::PublisherType;
  if (event.media_type == PublisherType::Audio) {
    MLOG_WARN(kSubscriber, "Unknown media type: Audio");
    co_return;
  }
  if (event.state > kLastState) {
    // No receiver sends it; storing it would give an undefined device state.
    MLOG_WARN(kReportInner, "Unknown receive state {} from receiver {} of {}", event.state,
              event.receiver_id, event.user_id.value);
    co_return;
  }
  if (event.media_type == PublisherType::Normal) {
    auto entry = peer_cameras.find(event.user_id);
    const auto verdict = judge(entry == peer_cameras.end() ? nullptr : &entry->second,
                               event.receiver_id, event.state);
    if (verdict == Verdict::Ignore) co_return;
    if (verdict == Verdict::ForgetAndReport) peer_cameras.erase(entry);
    co_await report_peer_camera_state(event.user_id, event.state);
  } else {
    const auto verdict = judge(peer_screen ? &*peer_screen : nullptr, event.receiver_id, event.state);
    if (verdict == Verdict::Ignore) co_return;
    if (verdict == Verdict::ForgetAndReport) peer_screen.reset();
    co_await report_peer_screen_state(event.user_id, event.state);
  }
}

asio::awaitable<void> ConferenceInner::report_peer_camera_state(const orvo::data::UserId& user_id,
                                                                std::uint8_t state) {
  auto participant = members.participant(user_id);
  if (!participant || !(*participant)->camera) co_return;
  auto& camera = *(*participant)->camera;
  const auto changed = store_state(camera, state);
  if (!changed) co_return;
  co_await listener.on_peer_normal_state_updated(user_id.value, *changed, layer_count(camera.label));
}

asio::awaitable<void> ConferenceInner::report_peer_screen_state(const orvo::data::UserId& user_id,
                                                                std::uint8_t state) {
  auto participant = members.participant(user_id);
  if (!participant || !(*participant)->screen) co_return;
  auto& screen = *(*participant)->screen;
  const auto changed = store_state(screen, state);
  if (!changed) co_return;
  co_await listener.on_peer_screen_state_updated(user_id.value, *changed, screen.audio_on,
                                                 layer_count(screen.label),
                                                 screen.rect ? &*screen.rect : nullptr);
}

}  // namespace orvo_client
