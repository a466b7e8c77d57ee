// The messages the server sends unasked: the 20 server events of OrvoEvents
// and the keep-alive PING of OrvoInternalEvents. An event frame is one
// object whose "event" names the kind, with the kind's members beside it, or
// an array with the tag first and the members after it in declaration
// order. Every member of every record here is required.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "orvo/data/comm.h"
#include "orvo/data/id.h"
#include "orvo/json/value.h"
#include "orvo/read/errors.h"

namespace orvo::data {

// An error of the server outside any request ("code" kept as a number).
struct ErrorEvent {
  std::uint32_t code = 0;
  std::string reason;
  static read::Result<ErrorEvent> deserialize(json::Value v);
  friend bool operator==(const ErrorEvent&, const ErrorEvent&) = default;
};

struct RoomOpen {
  friend bool operator==(const RoomOpen&, const RoomOpen&) = default;
};
struct RoomClose {
  friend bool operator==(const RoomClose&, const RoomClose&) = default;
};
struct Kicked {
  friend bool operator==(const Kicked&, const Kicked&) = default;
};

struct ClientJoined {
  UserId joined_user_id;
  std::string joined_user_role;   // free text, not a Role
  std::string joined_user_label;  // label text, unparsed
  ClientStatus client_status = ClientStatus::Joined;
  static read::Result<ClientJoined> deserialize(json::Value v);
  friend bool operator==(const ClientJoined&, const ClientJoined&) = default;
};

struct ClientLeft {
  UserId left_user_id;
  std::string left_user_label;
  std::string reason;
  static read::Result<ClientLeft> deserialize(json::Value v);
  friend bool operator==(const ClientLeft&, const ClientLeft&) = default;
};

struct PublisherJoined {
  Publisher publisher;
  static read::Result<PublisherJoined> deserialize(json::Value v);
  friend bool operator==(const PublisherJoined&, const PublisherJoined&) = default;
};

// Not a Publisher: four members, all required, "label" included.
struct PublisherLeftPublisher {
  PublisherId session_id;
  UserId user_id;
  std::string label;
  PublisherType publisher_type = PublisherType::Normal;
  static read::Result<PublisherLeftPublisher> deserialize(json::Value v);
  friend bool operator==(const PublisherLeftPublisher&, const PublisherLeftPublisher&) = default;
};

struct PublisherLeft {
  PublisherLeftPublisher publisher;
  static read::Result<PublisherLeft> deserialize(json::Value v);
  friend bool operator==(const PublisherLeft&, const PublisherLeft&) = default;
};

struct PublisherMediaStatePublisher {
  // In the array form the session id comes first.
  PublisherId session_id;
  UserId user_id;
  static read::Result<PublisherMediaStatePublisher> deserialize(json::Value v);
  friend bool operator==(const PublisherMediaStatePublisher&,
                         const PublisherMediaStatePublisher&) = default;
};

struct PublisherMediaState {
  PublisherMediaStatePublisher publisher;
  MediaConfig media;
  static read::Result<PublisherMediaState> deserialize(json::Value v);
  friend bool operator==(const PublisherMediaState&, const PublisherMediaState&) = default;
};

// Which simulcast layers of one of the client's own publications have
// subscribers (a layer may be named twice).
struct PublisherSimulcastSubscription {
  std::string event_id;
  std::uint64_t timestamp = 0;
  std::string session_id;
  std::vector<SpatialLayer> subscribed_profiles;
  std::uint64_t origin_timestamp = 0;
  static read::Result<PublisherSimulcastSubscription> deserialize(json::Value v);
  friend bool operator==(const PublisherSimulcastSubscription&,
                         const PublisherSimulcastSubscription&) = default;
};

struct MediaReceiving {
  std::string session_id;
  std::string type;  // free text, not a MediaKind
  std::uint32_t substream = 0;
  bool receiving = false;
  static read::Result<MediaReceiving> deserialize(json::Value v);
  friend bool operator==(const MediaReceiving&, const MediaReceiving&) = default;
};

struct Published {
  PublisherId session_id;
  std::string label;
  PublisherType publisher_type = PublisherType::Normal;
  static read::Result<Published> deserialize(json::Value v);
  friend bool operator==(const Published&, const Published&) = default;
};

// Completes the SUBSCRIBE_ANSWER request of that session.
struct Subscribed {
  PublisherId session_id;
  PublisherType subscriber_type = PublisherType::Normal;
  static read::Result<Subscribed> deserialize(json::Value v);
  friend bool operator==(const Subscribed&, const Subscribed&) = default;
};

struct StreamUpdatedPublisher {
  UserId user_id;
  PublisherId session_id;
  std::string label;
  PublisherType publisher_type = PublisherType::Normal;
  SubscribeOptions options;  // required, though both its members may be absent
  static read::Result<StreamUpdatedPublisher> deserialize(json::Value v);
  friend bool operator==(const StreamUpdatedPublisher&, const StreamUpdatedPublisher&) = default;
};

struct StreamUpdated {
  PublisherId session_id;
  StreamUpdatedPublisher publisher;
  static read::Result<StreamUpdated> deserialize(json::Value v);
  friend bool operator==(const StreamUpdated&, const StreamUpdated&) = default;
};

struct Hangup {
  UserId user_id;
  PublisherId session_id;
  std::string reason;
  bool retryable = false;
  static read::Result<Hangup> deserialize(json::Value v);
  friend bool operator==(const Hangup&, const Hangup&) = default;
};

struct SimulcastStatStream {
  MediaKind type = MediaKind::Video;
  std::string mid;
  PublisherId session_id;
  SpatialLayer profile = SpatialLayer::Low;
  bool receiving = false;
  static read::Result<SimulcastStatStream> deserialize(json::Value v);
  friend bool operator==(const SimulcastStatStream&, const SimulcastStatStream&) = default;
};

struct SimulcastStat {
  PublisherId session_id;
  SimulcastStatStream stream;
  static read::Result<SimulcastStat> deserialize(json::Value v);
  friend bool operator==(const SimulcastStat&, const SimulcastStat&) = default;
};

struct Talking {
  TalkingPublisher publisher;
  static read::Result<Talking> deserialize(json::Value v);
  friend bool operator==(const Talking&, const Talking&) = default;
};

struct StopTalking {
  TalkingPublisher publisher;
  static read::Result<StopTalking> deserialize(json::Value v);
  friend bool operator==(const StopTalking&, const StopTalking&) = default;
};

struct RoleChanged {
  std::string app_id;
  UserId user_id;
  Role from = Role::Host;
  Role to = Role::Host;
  std::string label;
  ClientStatus status = ClientStatus::Joined;
  static read::Result<RoleChanged> deserialize(json::Value v);
  friend bool operator==(const RoleChanged&, const RoleChanged&) = default;
};

struct CustomEvent {
  UserId sender_user_id;
  CustomEventData data;
  static read::Result<CustomEvent> deserialize(json::Value v);
  friend bool operator==(const CustomEvent&, const CustomEvent&) = default;
};

// In the order of the event tags: index() is the tag's position.
struct OrvoEvents {
  using Kind =
      std::variant<ErrorEvent, RoomOpen, RoomClose, ClientJoined, ClientLeft, PublisherJoined,
                   PublisherLeft, PublisherMediaState, PublisherSimulcastSubscription,
                   MediaReceiving, Published, Subscribed, StreamUpdated, Hangup, SimulcastStat,
                   Talking, StopTalking, Kicked, RoleChanged, CustomEvent>;
  Kind kind;

  // "ERROR" ... "CUSTOM_EVENT".
  std::string_view tag() const;
  static read::Result<OrvoEvents> deserialize(json::Value v);
  friend bool operator==(const OrvoEvents&, const OrvoEvents&) = default;
};

// The server's keep-alive; answered by PONG with the same time stamp.
struct Ping {
  std::uint64_t time_stamp = 0;
  static read::Result<Ping> deserialize(json::Value v);
  friend bool operator==(const Ping&, const Ping&) = default;
};

struct OrvoInternalEvents {
  std::variant<Ping> kind;

  static read::Result<OrvoInternalEvents> deserialize(json::Value v);
  friend bool operator==(const OrvoInternalEvents&, const OrvoInternalEvents&) = default;
};

}  // namespace orvo::data
