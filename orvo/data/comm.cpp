/*
 * Binds each shared signalling record to a constant table of wire member names and struct fields,
 * which read::read_record walks to build the record, and writes records back by hand through
 * json::Writer. Writing does not mirror reading: each serialize decides per member whether an
 * absent value is left out or written as null. The custom event data is a tagged union whose tag
 * list must follow the order of its variant's alternatives, since reading picks an alternative by
 * tag position and writing picks the tag by variant index.
 */
#include "orvo/data/comm.h"

#include "orvo/read/record.h"
#include "orvo/read/tagged.h"

namespace orvo::data {

using read::defaulted;
using read::optional;
using read::required;

namespace {

constexpr auto kMute = read::record("Mute", optional("mute", &Mute::mute));

constexpr auto kMediaConfig = read::record("MediaConfig",
                                           defaulted("video", &MediaConfig::video),
                                           defaulted("audio", &MediaConfig::audio));

constexpr auto kSimulcastOption =
    read::record("SimulcastOption", required("enable", &SimulcastOption::enable),
                 optional("reverseProfile", &SimulcastOption::reverse_profile));

constexpr auto kEnable = read::record("Enable", optional("enable", &Enable::enable));

constexpr auto kPublishOptions =
    read::record("PublishOptions", optional("simulcast", &PublishOptions::simulcast),
                 optional("svc", &PublishOptions::svc));

constexpr auto kSimulCastProfile =
    read::record("SimulCastProfile", required("profile", &SimulCastProfile::profile));

constexpr auto kSvcProfile =
    read::record("SvcProfile", optional("spatialLayer", &SvcProfile::spatial_layer),
                 optional("temporalLayer", &SvcProfile::temporal_layer));

constexpr auto kSubscribeOptions =
    read::record("SubscribeOptions", optional("simulcast", &SubscribeOptions::simulcast),
                 optional("svc", &SubscribeOptions::svc));

constexpr auto kSessionDescription =
    read::record("SessionDescription", required("type", &SessionDescription::sdp_type),
                 required("sdp", &SessionDescription::sdp));

// Publisher and TalkingPublisher have a read table but no serialize, so these records only arrive
// from the server.
constexpr auto kPublisher = read::record(
    "Publisher", required("sessionId", &Publisher::session_id),
    required("publisherType", &Publisher::publisher_type), required("userId", &Publisher::user_id),
    defaulted("label", &Publisher::label), defaulted("media", &Publisher::media),
    defaulted("options", &Publisher::options));

constexpr auto kTalkingPublisher =
    read::record("TalkingPublisher", required("userId", &TalkingPublisher::user_id),
                 required("sessionId", &TalkingPublisher::session_id),
                 required("audioLevel", &TalkingPublisher::audio_level));

constexpr auto kRectangle = read::record(
    "Rectangle", required("left", &Rectangle::left), required("top", &Rectangle::top),
    required("width", &Rectangle::width), required("height", &Rectangle::height));

constexpr auto kScreenShareParam =
    read::record("ScreenShareParam", required("publisherId", &ScreenShareParam::publisher_id),
                 optional("rect", &ScreenShareParam::rect));

// The order is load-bearing: position 0 must be RECONNECTED and position 1 SCREEN_SHARE, matching
// both the position test in CustomEventData::deserialize and the variant index that serialize uses
// to pick the tag.
constexpr std::array<std::string_view, 2> kCustomEventTags{"RECONNECTED", "SCREEN_SHARE"};
constexpr read::TagTable kCustomEventTable{"internally tagged enum CustomEventData",
                                           kCustomEventTags};

// A record member that is left out when absent.
template <class T>
void write_present(json::Writer& w, std::string_view key, const std::optional<T>& value) {
  // An absent value writes neither key nor value, so the member disappears from the object.
  if (!value) return;
  w.key(key);
  value->serialize(w);
}

// Unlike write_present, an absent value is kept as an explicit JSON null.
void write_optional_bool(json::Writer& w, const std::optional<bool>& value) {
  if (value) {
    w.boolean(*value);
  } else {
    w.null();
  }
}

}  // namespace

read::Result<Mute> Mute::deserialize(json::Value v) { return read::read_record(kMute, v); }

// The key is always written, so an unset state gives {"mute":null}.
void Mute::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("mute");
  write_optional_bool(w, mute);
  w.end_object();
}

read::Result<MediaConfig> MediaConfig::deserialize(json::Value v) {
  return read::read_record(kMediaConfig, v);
}

// The test is on the optional itself, so a false state is still written: video muted false and
// audio unset give {"video":{"mute":false}}.
void MediaConfig::serialize(json::Writer& w) const {
  w.begin_object();
  if (video.mute) {
    w.key("video");
    video.serialize(w);
  }
  if (audio.mute) {
    w.key("audio");
    audio.serialize(w);
  }
  w.end_object();
}

read::Result<SimulcastOption> SimulcastOption::deserialize(json::Value v) {
  return read::read_record(kSimulcastOption, v);
}

// enable is always written and reverseProfile only when set, e.g. {enable true, unset} gives
// {"enable":true}.
void SimulcastOption::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("enable");
  w.boolean(enable);
  if (reverse_profile) {
    w.key("reverseProfile");
    w.boolean(*reverse_profile);
  }
  w.end_object();
}

read::Result<Enable> Enable::deserialize(json::Value v) { return read::read_record(kEnable, v); }

// An unset switch is written as {"enable":null}, not as an empty object.
void Enable::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("enable");
  write_optional_bool(w, enable);
  w.end_object();
}

read::Result<PublishOptions> PublishOptions::deserialize(json::Value v) {
  return read::read_record(kPublishOptions, v);
}

// Each option appears only when set, so default options write {}.
void PublishOptions::serialize(json::Writer& w) const {
  w.begin_object();
  write_present(w, "simulcast", simulcast);
  write_present(w, "svc", svc);
  w.end_object();
}

read::Result<SimulCastProfile> SimulCastProfile::deserialize(json::Value v) {
  return read::read_record(kSimulCastProfile, v);
}

void SimulCastProfile::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("profile");
  w.string(read::wire_text(profile));
  w.end_object();
}

read::Result<SvcProfile> SvcProfile::deserialize(json::Value v) {
  return read::read_record(kSvcProfile, v);
}

// The two layers treat absence differently: an unset spatialLayer is written as null, while an
// unset temporalLayer is left out; {2, unset} gives {"spatialLayer":2}, and {unset, unset} gives
// {"spatialLayer":null}.
void SvcProfile::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("spatialLayer");
  if (spatial_layer) {
    w.uint(*spatial_layer);
  } else {
    w.null();
  }
  if (temporal_layer) {
    w.key("temporalLayer");
    w.uint(*temporal_layer);
  }
  w.end_object();
}

read::Result<SubscribeOptions> SubscribeOptions::deserialize(json::Value v) {
  return read::read_record(kSubscribeOptions, v);
}

// As with PublishOptions, unset members are left out, so for_layer(Mid) writes only the simulcast
// member.
void SubscribeOptions::serialize(json::Writer& w) const {
  w.begin_object();
  write_present(w, "simulcast", simulcast);
  write_present(w, "svc", svc);
  w.end_object();
}

read::Result<SessionDescription> SessionDescription::deserialize(json::Value v) {
  return read::read_record(kSessionDescription, v);
}

void SessionDescription::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("type");
  w.string(read::wire_text(sdp_type));
  w.key("sdp");
  w.string(sdp);
  w.end_object();
}

read::Result<Publisher> Publisher::deserialize(json::Value v) {
  return read::read_record(kPublisher, v);
}

read::Result<TalkingPublisher> TalkingPublisher::deserialize(json::Value v) {
  return read::read_record(kTalkingPublisher, v);
}

// All four members are always written, even when a string is empty or the index is 0.
void IceCandidate::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("candidate");
  w.string(candidate);
  w.key("sdpMLineIndex");
  w.uint(sdp_m_line_index);
  w.key("sdpMid");
  w.string(sdp_mid);
  w.key("usernameFragment");
  w.string(username_fragment);
  w.end_object();
}

void SvcEntry::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("mindex");
  w.uint(mindex);
  w.key("mid");
  w.string(mid);
  w.key("svc");
  w.string(svc);
  w.end_object();
}

read::Result<Rectangle> Rectangle::deserialize(json::Value v) {
  return read::read_record(kRectangle, v);
}

void Rectangle::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("left");
  w.uint(left);
  w.key("top");
  w.uint(top);
  w.key("width");
  w.uint(width);
  w.key("height");
  w.uint(height);
  w.end_object();
}

// {1, 2, 3, 4} appends "[l:1 t:2 w:3 h:4" to out, after whatever out already holds.
void Rectangle::fmt(std::string& out) const {
  out += "[l:";
  out += std::to_string(left);
  out += " t:";
  out += std::to_string(top);
  out += " w:";
  out += std::to_string(width);
  out += " h:";
  out += std::to_string(height);
}

std::string Rectangle::to_string() const {
  std::string out;
  fmt(out);
  return out;
}

// An absent rectangle gives "None"; {1, 2, 3, 4} gives "Some([l:1 t:2 w:3 h:4)".
std::string rectangle_text(const std::optional<Rectangle>& rect) {
  if (!rect) return "None";
  std::string out = "Some(";
  rect->fmt(out);
  out += ')';
  return out;
}

read::Result<ScreenShareParam> ScreenShareParam::deserialize(json::Value v) {
  return read::read_record(kScreenShareParam, v);
}

read::Result<ScreenShareParam> ScreenShareParam::deserialize(const read::Content& content) {
  return read::read_record(kScreenShareParam, content);
}

// Neither opens nor closes an object, because the caller has already opened one and written the
// tag before these members; rect is written as null when absent rather than left out.
void ScreenShareParam::serialize_members(json::Writer& w) const {
  w.key("publisherId");
  w.string(publisher_id.value);
  w.key("rect");
  if (rect) {
    rect->serialize(w);
  } else {
    w.null();
  }
}

read::Result<CustomEventData> CustomEventData::deserialize(json::Value v) {
  // Any failure of split_tag is passed on as it is; on success, position indexes kCustomEventTags
  // and content holds what was beside or after the tag.
  auto tagged = read::split_tag(v, kCustomEventTable, read::TagForms::ObjectOrArray);
  if (!tagged) return pelora::unexpected(std::move(tagged.error()));
  // RECONNECTED carries no data, so any error that read_tagged_unit reports for the content is
  // passed on instead of a value.
  if (tagged->position == 0) {
    if (auto r = read::read_tagged_unit(tagged->content); !r)
      return pelora::unexpected(std::move(r.error()));
    return CustomEventData{Reconnected{}};
  }
  // Every other position is SCREEN_SHARE, whose remaining members or elements are read as a
  // ScreenShareParam.
  auto param = ScreenShareParam::deserialize(tagged->content);
  if (!param) return pelora::unexpected(std::move(param.error()));
  return CustomEventData{ScreenShare{std::move(*param)}};
}

void CustomEventData::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("event");
  // The variant index picks the tag, so Reconnected writes {"event":"RECONNECTED"}, while a share
  // adds its members after the tag, e.g. {"event":"SCREEN_SHARE","publisherId":"p","rect":null}.
  w.string(kCustomEventTags[kind.index()]);
  if (const auto* share = std::get_if<ScreenShare>(&kind)) share->param.serialize_members(w);
  w.end_object();
}

}  // namespace orvo::data
