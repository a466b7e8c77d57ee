/*
 * Reads the conference server's replies. OrvoResp::deserialize takes "txid" out of the object and
 * hands the other members to read_resp_content. That function uses split_tag with kReplyTable to
 * separate the "event" tag, and the tag's position selects the record description that reads the
 * rest. Each description (kJoined and the others) pairs JSON keys with struct members through
 * read::record, marking each member required or defaulted. The per-struct deserialize methods read
 * through the same descriptions, so a nested record and a top-level content share one definition.
 * kReplyTags and the switch both follow the order of OrvoRespContent's alternatives.
 */
#include "orvo/data/resp.h"

#include <array>

#include "orvo/read/tagged.h"
#include "orvo/read/union_kind.h"
#include "orvo/read/values.h"

namespace orvo::data {

using read::defaulted;
using read::required;

namespace {

// "label" is read as a text and kept as the raw label text; it is not parsed here.
constexpr auto kJoinedClient = read::record(
    "JoinedClient", required("userId", &JoinedClient::user_id),
    required("role", &JoinedClient::role), required("clientStatus", &JoinedClient::client_status),
    required("label", &JoinedClient::label));

constexpr auto kRule = read::record("Rule", required("videoCodecs", &Rule::video_codecs),
                                    required("audioCodecs", &Rule::audio_codecs));

constexpr auto kRecoveredSession =
    read::record("RecoveredSession", required("sessionId", &RecoveredSession::session_id));

// Unlike kRecovered, carries a rule but no label and no recovered sessions. Any of its seven
// members missing fails the whole record.
constexpr auto kJoined = read::record(
    "Joined", required("userId", &Joined::user_id), required("role", &Joined::role),
    required("clientStatus", &Joined::client_status), required("publishers", &Joined::publishers),
    required("clients", &Joined::clients),
    required("talkingPublishers", &Joined::talking_publishers), required("rule", &Joined::rule));

// Same shape as kJoined minus "rule", plus the client's own label text and the list of sessions
// the server kept.
constexpr auto kRecovered = read::record(
    "Recovered", required("userId", &Recovered::user_id), required("label", &Recovered::label),
    required("role", &Recovered::role), required("clientStatus", &Recovered::client_status),
    required("publishers", &Recovered::publishers), required("clients", &Recovered::clients),
    required("talkingPublishers", &Recovered::talking_publishers),
    required("recoveredSessions", &Recovered::recovered_sessions));

// defaulted: an absent "options" member leaves PublishOptions default-constructed instead of
// failing the record. It is the only such member among these replies.
constexpr auto kPublishAck =
    read::record("PublishAck", required("sessionId", &PublishAck::session_id),
                 required("media", &PublishAck::media), defaulted("options", &PublishAck::options));

constexpr auto kPublishAnswer = read::record(
    "PublishAnswer", required("sessionDescription", &PublishAnswer::session_description));

constexpr auto kUnpublished = read::record("Unpublished", required("userId", &Unpublished::user_id),
                                           required("sessionId", &Unpublished::session_id),
                                           required("publisherType", &Unpublished::publisher_type));

constexpr auto kSubscribeOffer =
    read::record("SubscribeOffer", required("userId", &SubscribeOffer::user_id),
                 required("sessionId", &SubscribeOffer::session_id),
                 required("subscriberType", &SubscribeOffer::subscriber_type),
                 required("sessionDescription", &SubscribeOffer::session_description));

constexpr auto kSubscribeUpdated =
    read::record("SubscribeUpdated", required("userId", &SubscribeUpdated::user_id),
                 required("sessionId", &SubscribeUpdated::session_id));

constexpr auto kSubscribeUpdating =
    read::record("SubscribeUpdating", required("userId", &SubscribeUpdating::user_id),
                 required("sessionId", &SubscribeUpdating::session_id));

constexpr auto kLeft = read::record("Left", required("userId", &Left::user_id));

// The only reply record that carries a "roomToken".
constexpr auto kUnsubscribed = read::record(
    "Unsubscribed", required("roomToken", &Unsubscribed::room_token),
    required("userId", &Unsubscribed::user_id), required("sessionId", &Unsubscribed::session_id));

constexpr auto kStreamPaused =
    read::record("StreamPaused", required("userId", &StreamPaused::user_id),
                 required("sessionId", &StreamPaused::session_id),
                 required("publisherSessionId", &StreamPaused::publisher_session_id));

constexpr auto kStreamResumed =
    read::record("StreamResumed", required("userId", &StreamResumed::user_id),
                 required("sessionId", &StreamResumed::session_id),
                 required("publisherSessionId", &StreamResumed::publisher_session_id));

constexpr auto kCustomEventAck =
    read::record("CustomEventAck", required("userId", &CustomEventAck::user_id));

constexpr auto kMediaStateAck = read::record(
    "MediaStateAck", required("userId", &MediaStateAck::user_id),
    required("sessionId", &MediaStateAck::session_id), required("media", &MediaStateAck::media));

constexpr auto kError =
    read::record("Error", required("code", &Error::code), required("reason", &Error::reason));

// reply_tag indexes this array by content.index(), and the switch in read_resp_content uses the
// same positions. The order must therefore match OrvoRespContent: for example, "ERROR" is at
// position 14, as Error is alternative 14.
constexpr std::array<std::string_view, std::variant_size_v<OrvoRespContent>> kReplyTags{
    "JOINED",
    "RECOVERED",
    "PUBLISH_ACK",
    "PUBLISH_ANSWER",
    "UNPUBLISHED",
    "SUBSCRIBE_OFFER",
    "SUBSCRIBE_UPDATED",
    "SUBSCRIBE_UPDATING",
    "LEFT",
    "UNSUBSCRIBED",
    "STREAM_PAUSED",
    "STREAM_RESUMED",
    "CUSTOM_EVENT_ACK",
    "MEDIA_STATE_ACK",
    "ERROR",
    "DISCONNECTED",
    "S_U_C_C_E_S_S"};

// split_tag looks the "event" text up in these tags and reports its position, which selects the
// case below.
constexpr read::TagTable kReplyTable{"internally tagged enum OrvoRespContent", kReplyTags};

}  // namespace

read::Result<JoinedClient> JoinedClient::deserialize(json::Value v) {
  return read::read_record(kJoinedClient, v);
}
read::Result<Rule> Rule::deserialize(json::Value v) { return read::read_record(kRule, v); }
read::Result<RecoveredSession> RecoveredSession::deserialize(json::Value v) {
  return read::read_record(kRecoveredSession, v);
}
read::Result<Joined> Joined::deserialize(json::Value v) { return read::read_record(kJoined, v); }
read::Result<Recovered> Recovered::deserialize(json::Value v) {
  return read::read_record(kRecovered, v);
}
read::Result<PublishAck> PublishAck::deserialize(json::Value v) {
  return read::read_record(kPublishAck, v);
}
read::Result<PublishAnswer> PublishAnswer::deserialize(json::Value v) {
  return read::read_record(kPublishAnswer, v);
}
read::Result<Unpublished> Unpublished::deserialize(json::Value v) {
  return read::read_record(kUnpublished, v);
}
read::Result<SubscribeOffer> SubscribeOffer::deserialize(json::Value v) {
  return read::read_record(kSubscribeOffer, v);
}
read::Result<SubscribeUpdated> SubscribeUpdated::deserialize(json::Value v) {
  return read::read_record(kSubscribeUpdated, v);
}
read::Result<SubscribeUpdating> SubscribeUpdating::deserialize(json::Value v) {
  return read::read_record(kSubscribeUpdating, v);
}
read::Result<Left> Left::deserialize(json::Value v) { return read::read_record(kLeft, v); }
read::Result<Unsubscribed> Unsubscribed::deserialize(json::Value v) {
  return read::read_record(kUnsubscribed, v);
}
read::Result<StreamPaused> StreamPaused::deserialize(json::Value v) {
  return read::read_record(kStreamPaused, v);
}
read::Result<StreamResumed> StreamResumed::deserialize(json::Value v) {
  return read::read_record(kStreamResumed, v);
}
read::Result<CustomEventAck> CustomEventAck::deserialize(json::Value v) {
  return read::read_record(kCustomEventAck, v);
}
read::Result<MediaStateAck> MediaStateAck::deserialize(json::Value v) {
  return read::read_record(kMediaStateAck, v);
}
read::Result<Error> Error::deserialize(json::Value v) { return read::read_record(kError, v); }

std::string_view reply_tag(const OrvoRespContent& content) { return kReplyTags[content.index()]; }

// A failure from split_tag, such as an unknown or missing tag, is passed on with its error
// unchanged. Otherwise tagged->content holds the members other than "event", which the chosen
// record reads.
read::Result<OrvoRespContent> read_resp_content(const read::Content& members) {
  auto tagged = read::split_tag(members, kReplyTable);
  if (!tagged) return pelora::unexpected(std::move(tagged.error()));
  const read::Content& c = tagged->content;
  switch (tagged->position) {
    case 0:
      return read::read_kind<OrvoRespContent>(kJoined, c);
    case 1:
      return read::read_kind<OrvoRespContent>(kRecovered, c);
    case 2:
      return read::read_kind<OrvoRespContent>(kPublishAck, c);
    case 3:
      return read::read_kind<OrvoRespContent>(kPublishAnswer, c);
    case 4:
      return read::read_kind<OrvoRespContent>(kUnpublished, c);
    case 5:
      return read::read_kind<OrvoRespContent>(kSubscribeOffer, c);
    case 6:
      return read::read_kind<OrvoRespContent>(kSubscribeUpdated, c);
    case 7:
      return read::read_kind<OrvoRespContent>(kSubscribeUpdating, c);
    case 8:
      return read::read_kind<OrvoRespContent>(kLeft, c);
    case 9:
      return read::read_kind<OrvoRespContent>(kUnsubscribed, c);
    case 10:
      return read::read_kind<OrvoRespContent>(kStreamPaused, c);
    case 11:
      return read::read_kind<OrvoRespContent>(kStreamResumed, c);
    case 12:
      return read::read_kind<OrvoRespContent>(kCustomEventAck, c);
    case 13:
      return read::read_kind<OrvoRespContent>(kMediaStateAck, c);
    case 14:
      return read::read_kind<OrvoRespContent>(kError, c);
    case 15:
      // Disconnected and SUCCESS have no members, so read_unit_kind builds them from the remaining
      // content without a record description.
      return read::read_unit_kind<OrvoRespContent, Disconnected>(c);
    default:
      // The default branch stands for the last position, 16, the tag "S_U_C_C_E_S_S".
      return read::read_unit_kind<OrvoRespContent, SUCCESS>(c);
  }
}

// "txid" may stand anywhere in the object and must be a JSON text; a number fails in read_text.
// Example: {"event":"LEFT","userId":"u1","txid":"7"} gives txid "7" and the content Left{"u1"}.
read::Result<OrvoResp> OrvoResp::deserialize(json::Value v) {
  if (!v.is_object()) return read::invalid_type(v, read::struct_name("OrvoResp"));
  std::optional<std::string> txid;
  // Scans every member rather than stopping at the first "txid", so that a second one can be
  // found.
  for (json::Member member : v.members()) {
    if (member.key != "txid") continue;
    // A second "txid" fails here, before its value is read.
    if (txid) return read::duplicate_field("txid");
    auto text = read::read_text(member.value);
    if (!text) return pelora::unexpected(std::move(text.error()));
    txid = std::move(*text);
  }
  // Checked after the scan, so an object without "txid" fails before its "event" is looked at.
  if (!txid) return read::missing_field("txid");
  // Every member except "txid" goes on to the content reader.
  auto content = read_resp_content(read::Content::object_without(v, "txid"));
  if (!content) return pelora::unexpected(std::move(content.error()));
  return OrvoResp{std::move(*txid), std::move(*content)};
}

}  // namespace orvo::data
