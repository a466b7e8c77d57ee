/*
 * Writes the debug texts of the reply records, their nested records, ids and enumerations through
 * debug::Record, so each reads `Name { field: value, ... }` with its fields in the order the calls
 * list them. Records of the same field shape share the user_session, stream_state and user_only
 * templates under their own names. Enumerations print from small name tables indexed by their
 * value. The reply variant writes its alternative's name from kVariantNames and then, except for
 * Disconnected and SUCCESS, that alternative's record in parentheses.
 */
#include "orvo/debug/records.h"

#include <array>

#include "orvo/debug/mask.h"

namespace orvo::data {

using debug::Record;

namespace {

template <class E, std::size_t N>
void enum_name(std::string& out, E v, const std::array<std::string_view, N>& names) {
  // Indexes by the enumerator's underlying value, so each table must list the names in value order
  // and have one for every value the enumeration can hold.
  out += names[static_cast<std::size_t>(v)];
}

// Records of one shape under two names.
template <class R>
void user_session(std::string& out, std::string_view name, const R& v) {
  // The unnamed Record lives until the end of the full expression, so its closing ` }` is written
  // after the last chained field.
  Record(out, name).field("user_id", v.user_id).field("session_id", v.session_id);
}

template <class R>
void stream_state(std::string& out, std::string_view name, const R& v) {
  Record(out, name)
      .field("user_id", v.user_id)
      .field("session_id", v.session_id)
      .field("publisher_session_id", v.publisher_session_id);
}

template <class R>
void user_only(std::string& out, std::string_view name, const R& v) {
  Record(out, name).field("user_id", v.user_id);
}

// Looked up by OrvoRespContent::index(), so the names must follow the order of the variant's
// alternatives; the array's length comes from the variant, so more names than alternatives will
// not compile.
constexpr std::array<std::string_view, std::variant_size_v<OrvoRespContent>> kVariantNames{
    "Joined",         "Recovered",        "PublishAck",        "PublishAnswer", "Unpublished",
    "SubscribeOffer", "SubscribeUpdated", "SubscribeUpdating", "Left",          "Unsubscribed",
    "StreamPaused",   "StreamResumed",    "CustomEventAck",    "MediaStateAck", "Error",
    "Disconnected",   "SUCCESS"};

}  // namespace

// An id shows as its name around the debug text of its value.
void fmt_debug(std::string& out, const UserId& v) { debug::fmt_wrapped(out, "UserId", v.value); }
void fmt_debug(std::string& out, const PublisherId& v) {
  debug::fmt_wrapped(out, "PublisherId", v.value);
}
void fmt_debug(std::string& out, PublisherType v) {
  // Value 0 prints Normal, 1 Audio and 2 Screen.
  enum_name(out, v, std::array<std::string_view, 3>{"Normal", "Audio", "Screen"});
}
void fmt_debug(std::string& out, SdpType v) {
  enum_name(out, v, std::array<std::string_view, 2>{"Offer", "Answer"});
}
void fmt_debug(std::string& out, ClientStatus v) {
  enum_name(out, v, std::array<std::string_view, 2>{"Joined", "Wait"});
}

void fmt_debug(std::string& out, const Mute& v) { Record(out, "Mute").field("mute", v.mute); }
void fmt_debug(std::string& out, const MediaConfig& v) {
  Record(out, "MediaConfig").field("video", v.video).field("audio", v.audio);
}
void fmt_debug(std::string& out, const SimulcastOption& v) {
  Record(out, "SimulcastOption")
      .field("enable", v.enable)
      .field("reverse_profile", v.reverse_profile);
}
void fmt_debug(std::string& out, const Enable& v) {
  Record(out, "Enable").field("enable", v.enable);
}
void fmt_debug(std::string& out, const PublishOptions& v) {
  Record(out, "PublishOptions").field("simulcast", v.simulcast).field("svc", v.svc);
}
void fmt_debug(std::string& out, const SessionDescription& v) {
  Record(out, "SessionDescription").field("sdp_type", v.sdp_type).field("sdp", v.sdp);
}
void fmt_debug(std::string& out, const Publisher& v) {
  Record(out, "Publisher")
      .field("session_id", v.session_id)
      .field("publisher_type", v.publisher_type)
      .field("user_id", v.user_id)
      .field("label", v.label)
      .field("media", v.media)
      .field("options", v.options);
}
void fmt_debug(std::string& out, const TalkingPublisher& v) {
  Record(out, "TalkingPublisher")
      .field("user_id", v.user_id)
      .field("session_id", v.session_id)
      .field("audio_level", v.audio_level);
}
void fmt_debug(std::string& out, const JoinedClient& v) {
  Record(out, "JoinedClient")
      .field("user_id", v.user_id)
      .field("role", v.role)
      .field("client_status", v.client_status)
      .field("label", v.label);
}
void fmt_debug(std::string& out, const Rule& v) {
  Record(out, "Rule").field("video_codecs", v.video_codecs).field("audio_codecs", v.audio_codecs);
}
void fmt_debug(std::string& out, const RecoveredSession& v) {
  Record(out, "RecoveredSession").field("session_id", v.session_id);
}
void fmt_debug(std::string& out, const Joined& v) {
  Record(out, "Joined")
      .field("user_id", v.user_id)
      .field("role", v.role)
      .field("client_status", v.client_status)
      .field("publishers", v.publishers)
      .field("clients", v.clients)
      .field("talking_publishers", v.talking_publishers)
      .field("rule", v.rule);
}
// Recovered puts label second, ahead of role, and Joined has no label; the log shows fields in
// exactly the order of these calls.
void fmt_debug(std::string& out, const Recovered& v) {
  Record(out, "Recovered")
      .field("user_id", v.user_id)
      .field("label", v.label)
      .field("role", v.role)
      .field("client_status", v.client_status)
      .field("publishers", v.publishers)
      .field("clients", v.clients)
      .field("talking_publishers", v.talking_publishers)
      .field("recovered_sessions", v.recovered_sessions);
}
void fmt_debug(std::string& out, const PublishAck& v) {
  Record(out, "PublishAck")
      .field("session_id", v.session_id)
      .field("media", v.media)
      .field("options", v.options);
}
void fmt_debug(std::string& out, const PublishAnswer& v) {
  Record(out, "PublishAnswer").field("session_description", v.session_description);
}
void fmt_debug(std::string& out, const Unpublished& v) {
  Record(out, "Unpublished")
      .field("user_id", v.user_id)
      .field("session_id", v.session_id)
      .field("publisher_type", v.publisher_type);
}
void fmt_debug(std::string& out, const SubscribeOffer& v) {
  Record(out, "SubscribeOffer")
      .field("user_id", v.user_id)
      .field("session_id", v.session_id)
      .field("subscriber_type", v.subscriber_type)
      .field("session_description", v.session_description);
}
void fmt_debug(std::string& out, const SubscribeUpdated& v) {
  user_session(out, "SubscribeUpdated", v);
}
void fmt_debug(std::string& out, const SubscribeUpdating& v) {
  user_session(out, "SubscribeUpdating", v);
}
void fmt_debug(std::string& out, const Left& v) { user_only(out, "Left", v); }
void fmt_debug(std::string& out, const Unsubscribed& v) {
  // The token is never read from the record: the field always shows the mask between quotes,
  // written with raw_field so it is not escaped again.
  std::string masked = "\"" + std::string(debug::kMask) + "\"";
  Record(out, "Unsubscribed")
      .raw_field("room_token", masked)
      .field("user_id", v.user_id)
      .field("session_id", v.session_id);
}
void fmt_debug(std::string& out, const StreamPaused& v) { stream_state(out, "StreamPaused", v); }
void fmt_debug(std::string& out, const StreamResumed& v) { stream_state(out, "StreamResumed", v); }
void fmt_debug(std::string& out, const CustomEventAck& v) { user_only(out, "CustomEventAck", v); }
void fmt_debug(std::string& out, const MediaStateAck& v) {
  Record(out, "MediaStateAck")
      .field("user_id", v.user_id)
      .field("session_id", v.session_id)
      .field("media", v.media);
}
void fmt_debug(std::string& out, const Error& v) {
  Record(out, "Error").field("code", v.code).field("reason", v.reason);
}

void fmt_debug(std::string& out, const OrvoRespContent& v) {
  // Every alternative writes its name first, so Disconnected and SUCCESS show as the name alone.
  out += kVariantNames[v.index()];
  std::visit(
      [&out](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        // Decided at compile time, so Disconnected and SUCCESS need no fmt_debug overload of their
        // own.
        if constexpr (!std::is_same_v<T, Disconnected> && !std::is_same_v<T, SUCCESS>) {
          out += '(';
          // An unqualified call, so overload resolution picks the writer for the alternative's own
          // type from the overloads declared in this namespace.
          fmt_debug(out, record);
          out += ')';
        }
      },
      v);
}

}  // namespace orvo::data
