/*
 * Keeps the room's member record: a map from user id to Participant plus three indexes (camera,
 * audio, screen) that lead from a publication's session id back to its owner's user id. Every
 * change to a participant's publisher slot goes through add_participant, store, take, unindex or
 * reset so the indexes and slots stay in step. Lookups and takes trust an index entry only when
 * the owner's slot still holds that very session id. Screen publishers also keep their rectangle
 * in line with the owner's last screen-share parameter through rect_from. ConferenceUser snapshots
 * turn a participant into the flat shape the listener reports.
 */
#include "orvo_client/conference/members.h"

#include <array>

namespace orvo_client {

using orvo::data::ClientJoined;
using orvo::data::JoinedClient;
using orvo::data::Label;
using orvo::data::Publisher;
using orvo::data::ScreenShareParam;

namespace {

std::optional<Label> read_label(std::string_view text) {
  // A text that does not parse collapses to an empty optional; whatever detail the parse result
  // carried is dropped.
  auto read = Label::parse(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

using OptionalRect = std::optional<orvo::data::Rectangle>;

// The rectangle a parameter gives a screen publication (none without a
// parameter), or nothing when the parameter names another publication.
std::optional<OptionalRect> rect_from(const std::optional<ScreenShareParam>& param,
                                      const ScreenPublisher& screen) {
  // The outer optional says whether to touch the rectangle at all: no parameter gives an engaged
  // outer holding an empty rectangle, which clears it. A parameter naming this publisher's session
  // id gives its rect. A parameter naming another session gives an empty outer, so the publisher
  // keeps its own rect.
  if (!param) return std::optional<OptionalRect>(std::in_place, std::nullopt);
  if (param->publisher_id == screen.session_id)
    return std::optional<OptionalRect>(std::in_place, param->rect);
  return std::nullopt;
}

}  // namespace

PeerPublisher PeerPublisher::from_publisher(Publisher publisher) {
  // The parsed publisher already holds the camera, audio or screen alternative; its kind variant
  // is moved across whole.
  return {Label::parse(std::move(publisher)).kind};
}

OrvoSdkRemoteDeviceState device_state(bool has_video, std::uint8_t receive_state) {
  using S = OrvoSdkRemoteDeviceState;
  static constexpr std::array<S, 6> kByReceiveState{S::On,           S::On,        S::Connecting,
                                                    S::Disconnected, S::Receiving, S::Paused};
  // Video off wins over any receive state, so a paused camera reads RemotePaused even while its
  // receiver is in state 4.
  if (!has_video) return S::RemotePaused;
  // The receivers store only 0 to 5; anything else counts as a new receiver.
  if (receive_state >= kByReceiveState.size()) return S::On;
  // For example, receive_state 2 gives Connecting and 5 gives Paused; 6 or more was already
  // answered with On.
  return kByReceiveState[receive_state];
}

std::uint32_t layer_count(const std::optional<Label>& label) {
  if (!label || !label->num_substream) return 1;
  // For example, num_substream 3 gives 3, and 0 gives 1, as does a label without the field.
  return *label->num_substream == 0 ? 1 : *label->num_substream;
}

Participant Participant::from_client(JoinedClient client) {
  // The aggregate order is user id, label, camera, audio, screen, screen-share parameter and
  // client status, so a new participant starts with no publications and no parameter.
  return {std::move(client.user_id), read_label(client.label), {}, {}, {}, {}, client.client_status};
}

Participant Participant::from_client(ClientJoined client) {
  return {std::move(client.joined_user_id), read_label(client.joined_user_label), {}, {}, {}, {},
          client.client_status};
}

void Participant::set_screen_publisher(ScreenPublisher publisher) {
  // Only an engaged result from rect_from overwrites the incoming rectangle; otherwise the
  // publisher keeps the rect it arrived with.
  if (auto rect = rect_from(screen_share_param, publisher)) publisher.rect = std::move(*rect);
  screen = std::move(publisher);
}

void Participant::update_screen_share_param(std::optional<ScreenShareParam> param) {
  // Comparing first keeps an unchanged parameter from rewriting the screen's rect.
  if (param == screen_share_param) return;  // both absent, or equal id and rectangle
  screen_share_param = std::move(param);
  // Without a screen publisher the parameter is only kept; set_screen_publisher applies it once a
  // screen arrives.
  if (!screen) return;
  if (auto rect = rect_from(screen_share_param, *screen)) screen->rect = std::move(*rect);
}

ConferenceUser ConferenceUser::from_participant(const Participant& p) {
  ConferenceUser user;
  // Fields of absent parts keep the struct's defaults: Off states, one layer, no audio, no rect.
  user.id = p.user_id.value;
  if (p.label) {
    user.name = p.label->name;
    user.device_type = p.label->device_type;
  }
  if (p.camera) {
    user.video_state = device_state(*p.camera);
    user.normal_layers = layer_count(p.camera->label);
  }
  if (p.audio) user.has_audio = p.audio->audio_on;
  if (p.screen) {
    user.screen_state = device_state(*p.screen);
    user.screen_layers = layer_count(p.screen->label);
    user.screen_has_audio = p.screen->audio_on;
    user.rect = p.screen->rect;
  }
  return user;
}

bool is_participant_role(std::string_view role) { return role == "PARTICIPANT"; }

void add_joined_clients(ParticipantMap& participants, std::vector<JoinedClient> clients,
                        const UserId& own_user_id) {
  for (auto& client : clients) {
    // The own user and clients whose role is exactly "PARTICIPANT" are skipped.
    if (client.user_id == own_user_id || is_participant_role(client)) continue;
    // The key is copied before client is moved into from_client, which consumes user_id.
    UserId key = client.user_id;
    participants.insert_or_assign(std::move(key), Participant::from_client(std::move(client)));
  }
}

ClientResult<Participant*> ConferenceMembers::participant(const UserId& user_id) {
  auto found = participants_.find(user_id);
  if (found == participants_.end())
    return pelora::unexpected(OrvoClientError::not_find_user(user_id.value));
  // The pointer points into participants_ and stays usable until that participant is erased or
  // replaced.
  return &found->second;
}

void ConferenceMembers::unindex(const Participant& p) {
  if (p.camera) camera_index_.erase(p.camera->session_id.value);
  if (p.audio) audio_index_.erase(p.audio->session_id.value);
  if (p.screen) screen_index_.erase(p.screen->session_id.value);
}

void ConferenceMembers::add_participant(Participant participant) {
  // The replaced participant's publications must not stay reachable.
  if (auto old = participants_.find(participant.user_id); old != participants_.end())
    unindex(old->second);
  if (participant.camera) camera_index_.insert_or_assign(participant.camera->session_id.value, participant.user_id);
  if (participant.audio) audio_index_.insert_or_assign(participant.audio->session_id.value, participant.user_id);
  if (participant.screen) screen_index_.insert_or_assign(participant.screen->session_id.value, participant.user_id);
  UserId key = participant.user_id;
  participants_.insert_or_assign(std::move(key), std::move(participant));
}

std::optional<Participant> ConferenceMembers::remove_participant(const UserId& user_id) {
  auto found = participants_.find(user_id);
  if (found == participants_.end()) return std::nullopt;
  // The participant is moved out before erasing, and unindex then reads its session ids from the
  // moved copy.
  Participant p = std::move(found->second);
  participants_.erase(found);
  unindex(p);
  return p;
}

template <class P>
P* ConferenceMembers::lookup(Index& index, std::optional<P> Participant::*slot,
                             std::string_view session_id) {
  // The index is keyed by std::string, so the view is copied into a key for find.
  auto entry = index.find(std::string(session_id));
  if (entry == index.end()) return nullptr;
  auto owner = participants_.find(entry->second);
  if (owner == participants_.end()) return nullptr;
  auto& publisher = owner->second.*slot;
  // This check rejects a stale index entry whose owner now holds a different session in that slot.
  if (!publisher || publisher->session_id.value != session_id) return nullptr;
  return &*publisher;
}

CameraPublisher* ConferenceMembers::camera_publisher(std::string_view session_id) {
  return lookup(camera_index_, &Participant::camera, session_id);
}
AudioPublisher* ConferenceMembers::audio_publisher(std::string_view session_id) {
  return lookup(audio_index_, &Participant::audio, session_id);
}
ScreenPublisher* ConferenceMembers::screen_publisher(std::string_view session_id) {
  return lookup(screen_index_, &Participant::screen, session_id);
}

Participant& ConferenceMembers::participant_on_demand(const UserId& user_id) {
  auto found = participants_.find(user_id);
  if (found != participants_.end()) return found->second;
  Participant made;
  made.user_id = user_id;
  return participants_.emplace(user_id, std::move(made)).first->second;
}

template <class P>
Participant& ConferenceMembers::store(Index& index, std::optional<P> Participant::*slot,
                                      const P& publisher) {
  // Creating the participant here means a publisher may arrive before, or without, its client
  // entry.
  Participant& owner = participant_on_demand(publisher.user_id);
  // The publication it replaces must not stay reachable under its old id.
  if (auto& old = owner.*slot; old && old->session_id != publisher.session_id)
    index.erase(old->session_id.value);
  // Only the index is updated here; each caller assigns the slot itself through the returned
  // owner. The reference stays valid because an unordered_map insert does not move its elements.
  index.insert_or_assign(publisher.session_id.value, owner.user_id);
  return owner;
}

void ConferenceMembers::set_camera_publisher(CameraPublisher publisher) {
  store(camera_index_, &Participant::camera, publisher).camera = std::move(publisher);
}

void ConferenceMembers::set_audio_publisher(AudioPublisher publisher) {
  store(audio_index_, &Participant::audio, publisher).audio = std::move(publisher);
}

ScreenPublisher& ConferenceMembers::set_screen_publisher(ScreenPublisher publisher) {
  Participant& owner = store(screen_index_, &Participant::screen, publisher);
  owner.set_screen_publisher(std::move(publisher));
  // The returned reference is to the stored copy, whose rect may differ from the one passed in.
  return *owner.screen;
}

void ConferenceMembers::set_publisher(PeerPublisher publisher) {
  std::visit(
      [this](auto&& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, CameraPublisher>) set_camera_publisher(std::move(p));
        else if constexpr (std::is_same_v<P, AudioPublisher>) set_audio_publisher(std::move(p));
        else set_screen_publisher(std::move(p));
      },
      std::move(publisher.kind));
}

template <class P>
std::optional<P> ConferenceMembers::take(Index& index, std::optional<P> Participant::*slot,
                                         std::string_view session_id, Participant** from) {
  // Once the session id is found, its index entry is erased before the owner and slot are checked.
  auto entry = index.find(std::string(session_id));
  if (entry == index.end()) return std::nullopt;
  UserId owner_id = std::move(entry->second);
  index.erase(entry);
  auto owner = participants_.find(owner_id);
  if (owner == participants_.end()) return std::nullopt;
  auto& publisher = owner->second.*slot;
  if (!publisher || publisher->session_id.value != session_id) return std::nullopt;
  std::optional<P> taken = std::move(publisher);
  publisher.reset();
  // from is written only when something is taken, so the caller may dereference it only when the
  // result is engaged.
  if (from) *from = &owner->second;
  return taken;
}

std::optional<CameraPublisher> ConferenceMembers::take_camera_publisher(std::string_view session_id) {
  return take(camera_index_, &Participant::camera, session_id);
}

std::optional<AudioPublisher> ConferenceMembers::take_audio_publisher(std::string_view session_id) {
  return take(audio_index_, &Participant::audio, session_id);
}

std::optional<ScreenPublisher> ConferenceMembers::take_screen_publisher(std::string_view session_id) {
  Participant* owner = nullptr;
  auto taken = take(screen_index_, &Participant::screen, session_id, &owner);
  // The parameter is dropped only if it names the screen just taken; a parameter for another
  // session stays.
  if (taken && owner->screen_share_param &&
      owner->screen_share_param->publisher_id == taken->session_id)
    owner->screen_share_param.reset();
  return taken;
}

std::vector<ConferenceUser> ConferenceMembers::users() const {
  std::vector<ConferenceUser> out;
  out.reserve(participants_.size());
  for (const auto& [id, p] : participants_) out.push_back(ConferenceUser::from_participant(p));
  return out;
}

void ConferenceMembers::reset(std::vector<JoinedClient> clients, std::vector<Publisher> publishers) {
  // The indexes are cleared before participants_ is replaced, and set_publisher then refills them.
  camera_index_.clear();
  audio_index_.clear();
  screen_index_.clear();
  ParticipantMap fresh;
  add_joined_clients(fresh, std::move(clients), own_user_id_);
  participants_ = std::move(fresh);
  // A publisher whose user is not among the clients gets a participant made on demand through
  // store.
  for (auto& publisher : publishers) set_publisher(PeerPublisher::from_publisher(std::move(publisher)));
}

void reset_members(ConferenceMembers& members, std::vector<JoinedClient> clients,
                   std::vector<Publisher> publishers) {
  members.reset(std::move(clients), std::move(publishers));
}

}  // namespace orvo_client
