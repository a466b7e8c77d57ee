// The server's events: the member record, the senders and receivers
// concerned, and the listener. Every handler runs on the conference task and
// is awaited before the next event or operation, so a slow listener call
// holds the conference up; nothing here fails outward.
#include <algorithm>

#include "mlog/log.h"
#include "orvo_client/conference/conference.h"

namespace orvo_client {

namespace {

// Log target shared by every log line in these handlers.
constexpr std::string_view kOrvoEventTarget = "orvo_client::conference::inner::orvo_event";

namespace d = orvo::data;

// A medium counts as on only when the mute flag is present and false; an absent flag reads as off.
bool is_on(const d::Mute& medium) { return medium.mute.has_value() && !*medium.mute; }

// The screen publisher's report; the rectangle is copied so that nothing of
// the record is lent across the listener call.
asio::awaitable<void> report_screen(const ListenerWrap& listener, const ScreenPublisher& screen) {
  // The other fields are also read into locals before the await, so the listener call reads
  // nothing from the record.
  std::string user_id = screen.user_id.value;
  auto state = device_state(screen);
  bool has_audio = screen.audio_on;
  auto layers = layer_count(screen.label);
  std::optional<d::Rectangle> rect = screen.rect;
  co_await listener.on_peer_screen_state_updated(user_id, state, has_audio, layers,
                                                 rect ? &*rect : nullptr);
}

// The peer asked for (or must learn) the own screen-share parameter.
asio::awaitable<void> resend_screen_param(ConferenceInner& inner, d::UserId user_id) {
  // A failure is logged only; the calling handler carries on with its own listener report.
  auto sent = co_await inner.screen_sender.syncrhonize_param(std::move(user_id));
  if (!sent)
    MLOG_ERROR(kOrvoEventTarget, "screen_sender.syncrhonize_param failed({})", sent.error().display());
}

// ERROR and KICKED end the conference with a report: without it the caller
// would learn of the end only from silence.
asio::awaitable<void> terminate(ConferenceInner& inner, OrvoClientError error) {
  // stopped is set before the listener call, and the listener is disabled only after on_terminate
  // has returned.
  inner.stopped = true;
  co_await inner.listener.on_terminate(std::move(error));
  inner.listener.disable();
}

asio::awaitable<void> on_room_close(ConferenceInner& inner) {
  MLOG_INFO(kOrvoEventTarget, "on_room_close");
  // stopped is set before the client is closed and again by terminate; the close is awaited before
  // the report.
  inner.stopped = true;
  co_await inner.client.close();
  co_await terminate(inner, client_error::MeetingIsClosed{});
}

asio::awaitable<void> on_client_joined(ConferenceInner& inner, d::ClientJoined joined) {
  // Same filter as add_joined_clients: the own user and the "PARTICIPANT" role never enter the
  // record.
  if (joined.joined_user_id == inner.own_user_id || is_participant_role(joined)) co_return;
  auto participant = Participant::from_client(std::move(joined));
  // The id and name are copied before the participant is moved into the record.
  d::UserId user_id = participant.user_id;
  std::string name = participant.label ? participant.label->name : std::string();
  inner.members.add_participant(std::move(participant));
  // The own screen-share parameter goes to the newcomer before the listener hears of the join.
  co_await resend_screen_param(inner, user_id);
  co_await inner.listener.on_user_joined(user_id.value, name);
}

asio::awaitable<void> on_client_left(ConferenceInner& inner, d::ClientLeft left) {
  const d::UserId& user_id = left.left_user_id;
  if (user_id == inner.own_user_id) co_return;
  // The receivers for that user go whether or not it was in the record, but on_user_left is
  // reported only for a recorded participant.
  bool was_participant = inner.members.remove_participant(user_id).has_value();
  inner.peer_cameras.erase(user_id);
  if (inner.peer_screen && inner.peer_screen->user_id() == user_id) inner.peer_screen.reset();
  if (was_participant) co_await inner.listener.on_user_left(user_id.value);
}

asio::awaitable<void> on_publisher_joined(ConferenceInner& inner, d::PublisherJoined joined) {
  if (joined.publisher.user_id == inner.own_user_id) co_return;
  // A publisher of a user not in the record is dropped here, so this path never makes a
  // participant on demand.
  if (!inner.members.participant(joined.publisher.user_id)) co_return;
  std::string user_id = joined.publisher.user_id.value;
  auto publisher = PeerPublisher::from_publisher(std::move(joined.publisher));
  if (auto* camera = std::get_if<CameraPublisher>(&publisher.kind)) {
    // State and layers are read before the camera is moved into the record.
    auto state = device_state(*camera);
    auto layers = layer_count(camera->label);
    inner.members.set_camera_publisher(std::move(*camera));
    co_await inner.listener.on_peer_normal_state_updated(user_id, state, layers);
  } else if (auto* audio = std::get_if<AudioPublisher>(&publisher.kind)) {
    bool has_audio = audio->audio_on;
    inner.members.set_audio_publisher(std::move(*audio));
    // An audio publisher that joins muted is stored but not reported.
    if (has_audio) co_await inner.listener.on_peer_audio_state_updated(user_id, true);
  } else {
    // The returned reference is copied at once so nothing of the record is held across the await;
    // the rect may already come from the stored parameter.
    ScreenPublisher stored =
        inner.members.set_screen_publisher(std::get<ScreenPublisher>(std::move(publisher.kind)));
    co_await report_screen(inner.listener, stored);
  }
}

asio::awaitable<void> on_publisher_left(ConferenceInner& inner, d::PublisherLeft left) {
  const d::UserId& user_id = left.publisher.user_id;
  const std::string& session_id = left.publisher.session_id.value;
  if (user_id == inner.own_user_id) co_return;
  // The camera receiver goes only when it subscribes to exactly this session, not to a newer
  // publication of the same user.
  if (auto found = inner.peer_cameras.find(user_id);
      found != inner.peer_cameras.end() && found->second.publisher_id().value == session_id)
    inner.peer_cameras.erase(found);
  // The screen receiver is matched by publisher session id alone, with no user check.
  if (inner.peer_screen && inner.peer_screen->publisher_id().value == session_id)
    inner.peer_screen.reset();

  // Audio, then camera, then screen is tried; the first take that succeeds decides the report, and
  // an audio that was already off reports nothing.
  if (auto audio = inner.members.take_audio_publisher(session_id)) {
    if (audio->audio_on) co_await inner.listener.on_peer_audio_state_updated(user_id.value, false);
  } else if (auto camera = inner.members.take_camera_publisher(session_id)) {
    co_await inner.listener.on_peer_normal_state_updated(
        user_id.value, OrvoSdkRemoteDeviceState::Off, layer_count(camera->label));
  } else if (auto screen = inner.members.take_screen_publisher(session_id)) {
    // A screen that ends is reported Off without audio, still carrying its last layer count and
    // rectangle.
    co_await inner.listener.on_peer_screen_state_updated(
        user_id.value, OrvoSdkRemoteDeviceState::Off, false, layer_count(screen->label),
        screen->rect ? &*screen->rect : nullptr);
  }
}

asio::awaitable<void> on_publisher_media_state(ConferenceInner& inner,
                                               d::PublisherMediaState event) {
  const d::UserId& user_id = event.publisher.user_id;
  const std::string& session_id = event.publisher.session_id.value;
  if (user_id == inner.own_user_id) co_return;
  if (!inner.members.participant(user_id)) co_return;
  // Both flags are read from the event whatever the kind; each branch uses only those that apply
  // to it.
  bool audio_on = is_on(event.media.audio);
  bool video_on = is_on(event.media.video);

  if (auto* audio = inner.members.audio_publisher(session_id)) {
    // Audio is written every time but reported only when it changed.
    bool changed = audio->audio_on != audio_on;
    audio->audio_on = audio_on;
    if (changed) co_await inner.listener.on_peer_audio_state_updated(user_id.value, audio_on);
  } else if (auto* camera = inner.members.camera_publisher(session_id)) {
    // Comparing device states rather than flags covers receive_state too: with receive_state 4,
    // video on reads Receiving and off reads RemotePaused, so that flip is reported.
    auto before = device_state(*camera);
    camera->video_on = video_on;
    auto after = device_state(*camera);
    auto layers = layer_count(camera->label);
    if (after != before)
      co_await inner.listener.on_peer_normal_state_updated(user_id.value, after, layers);
  } else if (auto* screen = inner.members.screen_publisher(session_id)) {
    auto before = device_state(*screen);
    bool audio_changed = screen->audio_on != audio_on;
    screen->video_on = video_on;
    screen->audio_on = audio_on;
    // A screen is reported when either its audio or its device state changed; the copy keeps the
    // record out of the await.
    if (audio_changed || device_state(*screen) != before) {
      ScreenPublisher now = *screen;
      co_await report_screen(inner.listener, now);
    }
  }
}

void on_simulcast_subscription(ConferenceInner& inner, d::PublisherSimulcastSubscription event) {
  // A layer counts as subscribed when it appears anywhere in the event's profile list.
  auto has = [&](d::SpatialLayer layer) {
    return std::ranges::find(event.subscribed_profiles, layer) != event.subscribed_profiles.end();
  };
  // Nothing is awaited here; a failed post is only logged.
  auto posted = inner.camera_sender.set_simulcast_subscription(
      event.session_id, has(d::SpatialLayer::Low), has(d::SpatialLayer::Mid),
      has(d::SpatialLayer::High));
  if (!posted)
    MLOG_ERROR(kOrvoEventTarget, "camera_sender.set_simulcast_subscription failed({})",
               posted.error().display());
}

asio::awaitable<void> on_stream_updated(ConferenceInner& inner, d::StreamUpdated event) {
  const d::UserId& user_id = event.publisher.user_id;
  const d::SubscribeOptions& options = event.publisher.options;
  auto found = inner.peer_cameras.find(user_id);
  if (found == inner.peer_cameras.end()) {
    MLOG_ERROR(kOrvoEventTarget, "can't find receiver {}", user_id.value);
    co_return;
  }
  // For example, an SVC spatial layer 1 gives layer 1 to the receiver and reports VideoLayer value
  // 2, while layer 5 goes to the receiver as 5 but is reported as RECOMMEND; simulcast profiles
  // are always reported as the profile value plus one.
  std::uint32_t layer = 0;
  VideoLayer reported = VideoLayer::RECOMMEND;
  if (options.simulcast) {
    layer = static_cast<std::uint32_t>(options.simulcast->profile);
    reported = static_cast<VideoLayer>(layer + 1);
  } else if (options.svc && options.svc->spatial_layer) {
    layer = *options.svc->spatial_layer;
    reported = layer <= 2 ? static_cast<VideoLayer>(layer + 1) : VideoLayer::RECOMMEND;
  } else {
    // With neither simulcast nor an SVC spatial layer, nothing is handed on or reported.
    co_return;
  }
  // The listener is told even when the receiver refuses the layer.
  auto handed = found->second.on_spatial_layer_updated(layer);
  if (!handed)
    MLOG_ERROR(kOrvoEventTarget, "receiver.on_spatial_layer_updated failed({})", handed.error().display());
  co_await inner.listener.on_spatial_layer_updated(user_id.value, reported);
}

void on_hangup(ConferenceInner& inner, d::Hangup hangup) {
  // No session comparison happens here: each sender and receiver checks
  // the session id against its own publication or subscription.
  MLOG_INFO(kOrvoEventTarget, "hangup {}", hangup.session_id.value);
  if (hangup.user_id == inner.own_user_id) {
    // The senders get copies first and the last one gets the moved value, so each earlier call
    // still sees the full event.
    inner.camera_sender.on_hang_up(hangup);
    inner.mic_sender.on_hang_up(hangup);
    inner.screen_sender.on_hang_up(std::move(hangup));
    return;
  }
  // A peer's hangup may reach its camera receiver, its screen receiver and the shared audio
  // receiver, each judging the session id itself.
  if (auto found = inner.peer_cameras.find(hangup.user_id); found != inner.peer_cameras.end())
    found->second.on_hang_up(hangup);
  if (inner.peer_screen && inner.peer_screen->user_id() == hangup.user_id)
    inner.peer_screen->on_hang_up(hangup);
  if (inner.global_audio) inner.global_audio->on_hang_up(std::move(hangup));
}

asio::awaitable<void> on_talking(ConferenceInner& inner, d::UserId user_id, bool talking) {
  // The own user's talking is reported apart and never enters the talking set.
  if (user_id == inner.own_user_id) {
    co_await inner.listener.on_my_talking_state(talking);
    co_return;
  }
  // The talking set holds peer ids only; erasing an id that is not there changes nothing.
  if (talking)
    inner.talking.insert(user_id.value);
  else
    inner.talking.erase(user_id.value);
  co_await inner.listener.on_talking_state(user_id.value, talking);
}

asio::awaitable<void> on_custom_event(ConferenceInner& inner, d::CustomEvent event) {
  // The server relays RECONNECTED from any client, listed in the member
  // record or not: each of them needs the parameter.
  if (std::holds_alternative<d::CustomEventData::Reconnected>(event.data.kind)) {
    co_await resend_screen_param(inner, std::move(event.sender_user_id));
    co_return;
  }
  // Any custom event that is not Reconnected is read as ScreenShare.
  auto& share = std::get<d::CustomEventData::ScreenShare>(event.data.kind);
  auto participant = inner.members.participant(event.sender_user_id);
  // A parameter from a sender not in the record is dropped.
  if (!participant) co_return;
  (*participant)->update_screen_share_param(std::move(share.param));
  // Without a screen the parameter stays stored for a later screen publisher, and nothing is
  // reported.
  if (!(*participant)->screen) co_return;
  ScreenPublisher screen = *(*participant)->screen;
  co_await report_screen(inner.listener, screen);
}

}  // namespace

// Each event kind has its own branch; RoomOpen, Published, Subscribed, SimulcastStat and
// RoleChanged are only logged, and MediaReceiving is ignored.
asio::awaitable<void> ConferenceInner::on_server_event(d::OrvoEvents event) {
  auto& kind = event.kind;
  if (auto* e = std::get_if<d::ErrorEvent>(&kind)) {
    MLOG_INFO(kOrvoEventTarget, "code: {} {}", e->code, e->reason);
    // The server's error code and reason become the termination error.
    co_await terminate(*this, orvo::OrvoError::from_error_reply(e->code, std::move(e->reason)));
  } else if (std::holds_alternative<d::RoomOpen>(kind)) {
    MLOG_INFO(kOrvoEventTarget, "RoomOpen");
  } else if (std::holds_alternative<d::RoomClose>(kind)) {
    co_await on_room_close(*this);
  } else if (auto* joined = std::get_if<d::ClientJoined>(&kind)) {
    co_await on_client_joined(*this, std::move(*joined));
  } else if (auto* left = std::get_if<d::ClientLeft>(&kind)) {
    co_await on_client_left(*this, std::move(*left));
  } else if (auto* pub_joined = std::get_if<d::PublisherJoined>(&kind)) {
    co_await on_publisher_joined(*this, std::move(*pub_joined));
  } else if (auto* pub_left = std::get_if<d::PublisherLeft>(&kind)) {
    co_await on_publisher_left(*this, std::move(*pub_left));
  } else if (auto* media = std::get_if<d::PublisherMediaState>(&kind)) {
    co_await on_publisher_media_state(*this, std::move(*media));
  } else if (auto* simulcast = std::get_if<d::PublisherSimulcastSubscription>(&kind)) {
    on_simulcast_subscription(*this, std::move(*simulcast));
  } else if (std::holds_alternative<d::MediaReceiving>(kind)) {
    // Too frequent to log, and nothing depends on it.
  } else if (std::holds_alternative<d::Published>(kind)) {
    MLOG_INFO(kOrvoEventTarget, "Published");
  } else if (std::holds_alternative<d::Subscribed>(kind)) {
    MLOG_INFO(kOrvoEventTarget, "Subscribed");
  } else if (auto* updated = std::get_if<d::StreamUpdated>(&kind)) {
    co_await on_stream_updated(*this, std::move(*updated));
  } else if (auto* hangup = std::get_if<d::Hangup>(&kind)) {
    on_hangup(*this, std::move(*hangup));
  } else if (std::holds_alternative<d::SimulcastStat>(kind)) {
    MLOG_INFO(kOrvoEventTarget, "SimulcastStat");
  } else if (auto* talking = std::get_if<d::Talking>(&kind)) {
    // Talking and StopTalking both move the publisher's user id into on_talking, differing only in
    // the flag.
    co_await on_talking(*this, std::move(talking->publisher.user_id), true);
  } else if (auto* stop = std::get_if<d::StopTalking>(&kind)) {
    co_await on_talking(*this, std::move(stop->publisher.user_id), false);
  } else if (std::holds_alternative<d::Kicked>(kind)) {
    MLOG_INFO(kOrvoEventTarget, "Kicked");
    // Kicked ends the conference with the same MeetingIsClosed error as a room close, but without
    // closing the client first.
    co_await terminate(*this, client_error::MeetingIsClosed{});
  } else if (std::holds_alternative<d::RoleChanged>(kind)) {
    MLOG_INFO(kOrvoEventTarget, "RoleChanged");
  } else if (auto* custom = std::get_if<d::CustomEvent>(&kind)) {
    co_await on_custom_event(*this, std::move(*custom));
  }
}

}  // namespace orvo_client
