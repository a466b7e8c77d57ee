// ConferenceMembers: the engine's picture of who is in the room and what each
// of them publishes, with one index per kind of publication from session id
// to the owner's user id. Used by one task at a time; no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvo/data/comm.h"
#include "orvo/data/event.h"
#include "orvo/data/label.h"
#include "orvo/data/resp.h"
#include "orvo_client/client_error.h"
#include "orvo_client/device_state.h"

namespace orvo_client {

using orvo::data::UserId;

// A peer's publications as the message set reads them; `receive_state`
// (0 to 5) is this client's subscription state of a camera or screen.
using CameraPublisher = orvo::data::PeerPublication::Normal;
using AudioPublisher = orvo::data::PeerPublication::Audio;
using ScreenPublisher = orvo::data::PeerPublication::Screen;

struct PeerPublisher {
  std::variant<CameraPublisher, AudioPublisher, ScreenPublisher> kind;

  // The label read from its text (absent when it does not read), the media
  // flags, receive_state 0; the options are not kept.
  static PeerPublisher from_publisher(orvo::data::Publisher publisher);
};

// RemotePaused without video; otherwise by receive_state 0 to 5: On, On,
// Connecting, Disconnected, Receiving, Paused.
OrvoSdkRemoteDeviceState device_state(bool has_video, std::uint8_t receive_state);
template <class P>
OrvoSdkRemoteDeviceState device_state(const P& publisher) {
  return device_state(publisher.video_on, publisher.receive_state);
}
// The label's numSubstream, 0 counted as 1; 1 without label or count.
std::uint32_t layer_count(const std::optional<orvo::data::Label>& label);

struct Participant {
  UserId user_id;
  std::optional<orvo::data::Label> label;
  std::optional<CameraPublisher> camera;
  std::optional<AudioPublisher> audio;
  std::optional<ScreenPublisher> screen;
  // The last one this peer sent in a custom event.
  std::optional<orvo::data::ScreenShareParam> screen_share_param;
  orvo::data::ClientStatus client_status = orvo::data::ClientStatus::Joined;

  // The label text read silently (absent when it does not read); the role
  // is dropped.
  static Participant from_client(orvo::data::JoinedClient client);
  static Participant from_client(orvo::data::ClientJoined client);

  // The publisher takes the stored parameter's rectangle when the parameter
  // names it, none without a parameter, and keeps its own otherwise.
  void set_screen_publisher(ScreenPublisher publisher);
  // Stores a changed parameter and brings the screen publisher's rectangle
  // in line with it; an equal one changes nothing.
  void update_screen_share_param(std::optional<orvo::data::ScreenShareParam> param);
};

// One entry of the user lists of on_joined and on_recovered.
struct ConferenceUser {
  std::string id;
  std::string name;
  orvo::data::DeviceType device_type = orvo::data::DeviceType::Unknown;
  OrvoSdkRemoteDeviceState video_state = OrvoSdkRemoteDeviceState::Off;
  std::uint32_t normal_layers = 1;
  bool has_audio = false;
  OrvoSdkRemoteDeviceState screen_state = OrvoSdkRemoteDeviceState::Off;
  std::uint32_t screen_layers = 1;
  bool screen_has_audio = false;
  std::optional<orvo::data::Rectangle> rect;

  static ConferenceUser from_participant(const Participant& participant);
  friend bool operator==(const ConferenceUser&, const ConferenceUser&) = default;
};

// The exact, case-sensitive role text of clients that are never entered.
bool is_participant_role(std::string_view role);
inline bool is_participant_role(const orvo::data::JoinedClient& client) {
  return is_participant_role(client.role);
}
inline bool is_participant_role(const orvo::data::ClientJoined& client) {
  return is_participant_role(client.joined_user_role);
}

using ParticipantMap = std::unordered_map<UserId, Participant>;

// Enters the clients in list order, skipping the own user and the
// "PARTICIPANT" role; a later client replaces an earlier one of the same id.
void add_joined_clients(ParticipantMap& participants, std::vector<orvo::data::JoinedClient> clients,
                        const UserId& own_user_id);

class ConferenceMembers {
 public:
  explicit ConferenceMembers(UserId own_user_id) : own_user_id_(std::move(own_user_id)) {}

  const UserId& own_user_id() const { return own_user_id_; }
  const ParticipantMap& participants() const { return participants_; }

  // NotFindUser with the id when there is none.
  ClientResult<Participant*> participant(const UserId& user_id);
  // Replaces a participant of the same id, whose index entries go with it.
  void add_participant(Participant participant);
  std::optional<Participant> remove_participant(const UserId& user_id);

  // Absent unless the index holds the session id and the owner's slot holds
  // a publisher with that very session id.
  CameraPublisher* camera_publisher(std::string_view session_id);
  AudioPublisher* audio_publisher(std::string_view session_id);
  ScreenPublisher* screen_publisher(std::string_view session_id);

  // Stores the publisher in its user's participant (made on demand). The
  // publisher it replaces leaves the index.
  void set_camera_publisher(CameraPublisher publisher);
  void set_audio_publisher(AudioPublisher publisher);
  ScreenPublisher& set_screen_publisher(ScreenPublisher publisher);
  void set_publisher(PeerPublisher publisher);

  // Removes the publication and hands it over; absent, taking nothing, when
  // the session id is not the owner's current one of that kind.
  std::optional<CameraPublisher> take_camera_publisher(std::string_view session_id);
  std::optional<AudioPublisher> take_audio_publisher(std::string_view session_id);
  // Drops the participant's screen-share parameter too when it names it.
  std::optional<ScreenPublisher> take_screen_publisher(std::string_view session_id);

  // One per participant, in the map's (undefined) order.
  std::vector<ConferenceUser> users() const;

  // Rebuilds everything from a JOINED or RECOVERED reply.
  void reset(std::vector<orvo::data::JoinedClient> clients,
             std::vector<orvo::data::Publisher> publishers);

 private:
  using Index = std::unordered_map<std::string, UserId>;
  Participant& participant_on_demand(const UserId& user_id);
  template <class P>
  P* lookup(Index& index, std::optional<P> Participant::*slot, std::string_view session_id);
  template <class P>
  std::optional<P> take(Index& index, std::optional<P> Participant::*slot,
                        std::string_view session_id, Participant** from = nullptr);
  template <class P>
  Participant& store(Index& index, std::optional<P> Participant::*slot, const P& publisher);
  void unindex(const Participant& participant);

  UserId own_user_id_;
  ParticipantMap participants_;
  Index camera_index_;
  Index audio_index_;
  Index screen_index_;
};

// The body of the conference's reset_members over its record.
void reset_members(ConferenceMembers& members, std::vector<orvo::data::JoinedClient> clients,
                   std::vector<orvo::data::Publisher> publishers);

}  // namespace orvo_client
