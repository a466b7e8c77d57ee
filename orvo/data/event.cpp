/*
 * Holds a description for each event payload and for Ping, which binds each JSON member name to a
 * struct field and marks it required. Each struct's deserialize passes its description to
 * read::read_record. OrvoEvents::deserialize first splits off the tag against kEventTable, then
 * switches on the tag's position and reads the content into the matching variant alternative.
 * tag() runs the other way, indexing the same tag array by the variant index, so the tag order and
 * the Kind alternative order must stay identical. OrvoInternalEvents has one tag and reads its
 * content straight into a Ping.
 */
#include "orvo/data/event.h"

#include <array>

#include "orvo/read/record.h"
#include "orvo/read/tagged.h"
#include "orvo/read/union_kind.h"
#include "orvo/read/values.h"

namespace orvo::data {

using read::required;

namespace {

// "code" is read into a 32-bit unsigned field, and both members must be present. The entries of
// this and every other description below follow the struct's member order.
constexpr auto kErrorEvent = read::record("ErrorEvent", required("code", &ErrorEvent::code),
                                          required("reason", &ErrorEvent::reason));

// The JSON names are camelCase and the fields are snake_case. A missing "clientStatus" fails the
// whole read; the default in the struct does not fill it in.
constexpr auto kClientJoined =
    read::record("ClientJoined", required("joinedUserId", &ClientJoined::joined_user_id),
                 required("joinedUserRole", &ClientJoined::joined_user_role),
                 required("joinedUserLabel", &ClientJoined::joined_user_label),
                 required("clientStatus", &ClientJoined::client_status));

constexpr auto kClientLeft =
    read::record("ClientLeft", required("leftUserId", &ClientLeft::left_user_id),
                 required("leftUserLabel", &ClientLeft::left_user_label),
                 required("reason", &ClientLeft::reason));

constexpr auto kPublisherJoined =
    read::record("PublisherJoined", required("publisher", &PublisherJoined::publisher));

// This record stands alone and is reached only by nesting: kPublisherLeft below carries it under
// "publisher", while PublisherJoined carries a plain Publisher instead.
constexpr auto kPublisherLeftPublisher = read::record(
    "PublisherLeftPublisher", required("sessionId", &PublisherLeftPublisher::session_id),
    required("userId", &PublisherLeftPublisher::user_id),
    required("label", &PublisherLeftPublisher::label),
    required("publisherType", &PublisherLeftPublisher::publisher_type));

// An error from the nested publisher fails the outer PublisherLeft read as well, because
// "publisher" is required.
constexpr auto kPublisherLeft =
    read::record("PublisherLeft", required("publisher", &PublisherLeft::publisher));

constexpr auto kPublisherMediaStatePublisher =
    read::record("PublisherMediaStatePublisher",
                 required("sessionId", &PublisherMediaStatePublisher::session_id),
                 required("userId", &PublisherMediaStatePublisher::user_id));

// Nests the two-member publisher record above, with its media state under "media".
constexpr auto kPublisherMediaState =
    read::record("PublisherMediaState", required("publisher", &PublisherMediaState::publisher),
                 required("media", &PublisherMediaState::media));

// Here "sessionId" is read into a plain string rather than a PublisherId. The two time fields are
// 64-bit unsigned values.
constexpr auto kPublisherSimulcastSubscription = read::record(
    "PublisherSimulcastSubscription",
    required("eventId", &PublisherSimulcastSubscription::event_id),
    required("timestamp", &PublisherSimulcastSubscription::timestamp),
    required("sessionId", &PublisherSimulcastSubscription::session_id),
    required("subscribedProfiles", &PublisherSimulcastSubscription::subscribed_profiles),
    required("originTimestamp", &PublisherSimulcastSubscription::origin_timestamp));

// "type" stays free text and "substream" is a 32-bit unsigned number, so a negative or fractional
// substream cannot fit this field.
constexpr auto kMediaReceiving = read::record(
    "MediaReceiving", required("sessionId", &MediaReceiving::session_id),
    required("type", &MediaReceiving::type), required("substream", &MediaReceiving::substream),
    required("receiving", &MediaReceiving::receiving));

constexpr auto kPublished = read::record("Published", required("sessionId", &Published::session_id),
                                         required("label", &Published::label),
                                         required("publisherType", &Published::publisher_type));

constexpr auto kSubscribed =
    read::record("Subscribed", required("sessionId", &Subscribed::session_id),
                 required("subscriberType", &Subscribed::subscriber_type));

// "options" must be present even though its own members may be absent, so a frame that sends an
// empty options object is read, but one that leaves it out fails.
constexpr auto kStreamUpdatedPublisher =
    read::record("StreamUpdatedPublisher", required("userId", &StreamUpdatedPublisher::user_id),
                 required("sessionId", &StreamUpdatedPublisher::session_id),
                 required("label", &StreamUpdatedPublisher::label),
                 required("publisherType", &StreamUpdatedPublisher::publisher_type),
                 required("options", &StreamUpdatedPublisher::options));

constexpr auto kStreamUpdated =
    read::record("StreamUpdated", required("sessionId", &StreamUpdated::session_id),
                 required("publisher", &StreamUpdated::publisher));

// "retryable" is required, so a Hangup without it is rejected rather than read as not retryable.
constexpr auto kHangup = read::record(
    "Hangup", required("userId", &Hangup::user_id), required("sessionId", &Hangup::session_id),
    required("reason", &Hangup::reason), required("retryable", &Hangup::retryable));

// Unlike MediaReceiving, "type" here is a MediaKind and "profile" a SpatialLayer, so unknown texts
// in them fail the read.
constexpr auto kSimulcastStatStream =
    read::record("SimulcastStatStream", required("type", &SimulcastStatStream::type),
                 required("mid", &SimulcastStatStream::mid),
                 required("sessionId", &SimulcastStatStream::session_id),
                 required("profile", &SimulcastStatStream::profile),
                 required("receiving", &SimulcastStatStream::receiving));

constexpr auto kSimulcastStat =
    read::record("SimulcastStat", required("sessionId", &SimulcastStat::session_id),
                 required("stream", &SimulcastStat::stream));

// Talking and StopTalking share one payload shape but keep separate descriptions, so each reports
// its own record name.
constexpr auto kTalking = read::record("Talking", required("publisher", &Talking::publisher));

constexpr auto kStopTalking =
    read::record("StopTalking", required("publisher", &StopTalking::publisher));

// "from" and "to" are both Role values; the struct's Host defaults are never used for a frame that
// lacks them, because both are required.
constexpr auto kRoleChanged =
    read::record("RoleChanged", required("appId", &RoleChanged::app_id),
                 required("userId", &RoleChanged::user_id), required("from", &RoleChanged::from),
                 required("to", &RoleChanged::to), required("label", &RoleChanged::label),
                 required("status", &RoleChanged::status));

constexpr auto kCustomEvent =
    read::record("CustomEvent", required("senderUserId", &CustomEvent::sender_user_id),
                 required("data", &CustomEvent::data));

// The member is "timeStamp" with a capital S, unlike "timestamp" in the simulcast subscription
// record.
constexpr auto kPing = read::record("Ping", required("timeStamp", &Ping::time_stamp));

// Position i must be the tag of the Kind alternative at index i. Both tag() and the switch in
// OrvoEvents::deserialize rely on this, so a reordering here or in the variant silently mislabels
// events.
constexpr std::array<std::string_view, std::variant_size_v<OrvoEvents::Kind>> kEventTags{
    "ERROR",
    "ROOM_OPEN",
    "ROOM_CLOSE",
    "CLIENT_JOINED",
    "CLIENT_LEFT",
    "PUBLISHER_JOINED",
    "PUBLISHER_LEFT",
    "PUBLISHER_MEDIA_STATE",
    "PUBLISHER_SIMULCAST_SUBSCRIPTION",
    "MEDIA_RECEIVING",
    "PUBLISHED",
    "SUBSCRIBED",
    "STREAM_UPDATED",
    "HANGUP",
    "SIMULCAST_STAT",
    "TALKING",
    "STOP_TALKING",
    "KICKED",
    "ROLE_CHANGED",
    "CUSTOM_EVENT"};

// Pairs a description text with the tag list. split_tag uses the table to report which position
// the frame's tag matched.
constexpr read::TagTable kEventTable{"internally tagged enum OrvoEvents", kEventTags};

// Only one tag exists, so a matched internal frame is always at position 0.
constexpr std::array<std::string_view, 1> kInternalTags{"PING"};
constexpr read::TagTable kInternalTable{"internally tagged enum OrvoInternalEvents", kInternalTags};

}  // namespace

// All of these readers just forward to read_record. Adding or renaming a struct member therefore
// also needs its description above changed.
read::Result<ErrorEvent> ErrorEvent::deserialize(json::Value v) {
  return read::read_record(kErrorEvent, v);
}
read::Result<ClientJoined> ClientJoined::deserialize(json::Value v) {
  return read::read_record(kClientJoined, v);
}
read::Result<ClientLeft> ClientLeft::deserialize(json::Value v) {
  return read::read_record(kClientLeft, v);
}
read::Result<PublisherJoined> PublisherJoined::deserialize(json::Value v) {
  return read::read_record(kPublisherJoined, v);
}
read::Result<PublisherLeftPublisher> PublisherLeftPublisher::deserialize(json::Value v) {
  return read::read_record(kPublisherLeftPublisher, v);
}
read::Result<PublisherLeft> PublisherLeft::deserialize(json::Value v) {
  return read::read_record(kPublisherLeft, v);
}
read::Result<PublisherMediaStatePublisher> PublisherMediaStatePublisher::deserialize(
    json::Value v) {
  return read::read_record(kPublisherMediaStatePublisher, v);
}
read::Result<PublisherMediaState> PublisherMediaState::deserialize(json::Value v) {
  return read::read_record(kPublisherMediaState, v);
}
read::Result<PublisherSimulcastSubscription> PublisherSimulcastSubscription::deserialize(
    json::Value v) {
  return read::read_record(kPublisherSimulcastSubscription, v);
}
read::Result<MediaReceiving> MediaReceiving::deserialize(json::Value v) {
  return read::read_record(kMediaReceiving, v);
}
read::Result<Published> Published::deserialize(json::Value v) {
  return read::read_record(kPublished, v);
}
read::Result<Subscribed> Subscribed::deserialize(json::Value v) {
  return read::read_record(kSubscribed, v);
}
read::Result<StreamUpdatedPublisher> StreamUpdatedPublisher::deserialize(json::Value v) {
  return read::read_record(kStreamUpdatedPublisher, v);
}
read::Result<StreamUpdated> StreamUpdated::deserialize(json::Value v) {
  return read::read_record(kStreamUpdated, v);
}
read::Result<Hangup> Hangup::deserialize(json::Value v) { return read::read_record(kHangup, v); }
read::Result<SimulcastStatStream> SimulcastStatStream::deserialize(json::Value v) {
  return read::read_record(kSimulcastStatStream, v);
}
read::Result<SimulcastStat> SimulcastStat::deserialize(json::Value v) {
  return read::read_record(kSimulcastStat, v);
}
read::Result<Talking> Talking::deserialize(json::Value v) { return read::read_record(kTalking, v); }
read::Result<StopTalking> StopTalking::deserialize(json::Value v) {
  return read::read_record(kStopTalking, v);
}
read::Result<RoleChanged> RoleChanged::deserialize(json::Value v) {
  return read::read_record(kRoleChanged, v);
}
read::Result<CustomEvent> CustomEvent::deserialize(json::Value v) {
  return read::read_record(kCustomEvent, v);
}
read::Result<Ping> Ping::deserialize(json::Value v) { return read::read_record(kPing, v); }

// For example, a Kicked value has index 17, which gives "KICKED".
std::string_view OrvoEvents::tag() const { return kEventTags[kind.index()]; }

read::Result<OrvoEvents> OrvoEvents::deserialize(json::Value v) {
  // ObjectOrArray accepts both the object form with an "event" member and the array form with the
  // tag first. Any error from the split, such as an unknown tag, is returned as it is.
  auto tagged = read::split_tag(v, kEventTable, read::TagForms::ObjectOrArray);
  if (!tagged) return pelora::unexpected(std::move(tagged.error()));
  // A reference into tagged, which lives until the function returns, so every case reads the
  // content in place.
  const read::Content& c = tagged->content;
  // The cases run in the same order as kEventTags and the Kind variant.
  switch (tagged->position) {
    case 0:
      return read::read_kind<OrvoEvents>(kErrorEvent, c);
    case 1:
      // RoomOpen, RoomClose and Kicked have no members, so they go through read_unit_kind instead
      // of a description.
      return read::read_unit_kind<OrvoEvents, RoomOpen>(c);
    case 2:
      return read::read_unit_kind<OrvoEvents, RoomClose>(c);
    case 3:
      return read::read_kind<OrvoEvents>(kClientJoined, c);
    case 4:
      return read::read_kind<OrvoEvents>(kClientLeft, c);
    case 5:
      return read::read_kind<OrvoEvents>(kPublisherJoined, c);
    case 6:
      return read::read_kind<OrvoEvents>(kPublisherLeft, c);
    case 7:
      return read::read_kind<OrvoEvents>(kPublisherMediaState, c);
    case 8:
      return read::read_kind<OrvoEvents>(kPublisherSimulcastSubscription, c);
    case 9:
      return read::read_kind<OrvoEvents>(kMediaReceiving, c);
    case 10:
      return read::read_kind<OrvoEvents>(kPublished, c);
    case 11:
      return read::read_kind<OrvoEvents>(kSubscribed, c);
    case 12:
      return read::read_kind<OrvoEvents>(kStreamUpdated, c);
    case 13:
      return read::read_kind<OrvoEvents>(kHangup, c);
    case 14:
      return read::read_kind<OrvoEvents>(kSimulcastStat, c);
    case 15:
      return read::read_kind<OrvoEvents>(kTalking, c);
    case 16:
      return read::read_kind<OrvoEvents>(kStopTalking, c);
    case 17:
      return read::read_unit_kind<OrvoEvents, Kicked>(c);
    case 18:
      return read::read_kind<OrvoEvents>(kRoleChanged, c);
    // Stands for position 19, "CUSTOM_EVENT", the last tag. Any position past 18 is read as a
    // CustomEvent.
    default:
      return read::read_kind<OrvoEvents>(kCustomEvent, c);
  }
}

// No switch is needed, since PING is the only tag in kInternalTable.
read::Result<OrvoInternalEvents> OrvoInternalEvents::deserialize(json::Value v) {
  auto tagged = read::split_tag(v, kInternalTable, read::TagForms::ObjectOrArray);
  if (!tagged) return pelora::unexpected(std::move(tagged.error()));
  // The content left after the tag is read as a Ping record.
  auto ping = read::read_record(kPing, tagged->content);
  // A failed Ping read is returned unchanged. On success, the Ping becomes the only alternative of
  // kind.
  if (!ping) return pelora::unexpected(std::move(ping.error()));
  return OrvoInternalEvents{*ping};
}

}  // namespace orvo::data
