/*
 * Writes each request as one compact JSON object through json::Writer. OrvoReq::serialize opens
 * the object and writes the "event" tag, chosen by the variant's index in kTags. The Members
 * visitor then writes the chosen kind's members, and the envelope members close the object. The
 * helpers text, record, list and publisher_type each write one key with its value, and the
 * optional ones skip an absent or empty value so that no key is written alone. Nested records such
 * as SubscribePublisher write their own objects into the same writer, so the whole request comes
 * out as one continuous string.
 */
#include "orvo/data/request.h"

#include <array>

#include "orvo/read/wire_enum.h"

namespace orvo::data {

namespace {

// request_tag indexes this array by content.index(), so the order must match the alternatives of
// OrvoReqContent. For example, req::Leave is alternative 10 and gets "LEAVE". The size comes from
// the variant, so an extra tag fails to compile, while a missing one would leave an empty tag at
// the end.
constexpr std::array<std::string_view, std::variant_size_v<OrvoReqContent>> kTags{
    "JOIN",        "RECOVER",       "ICE_CANDIDATE",     "PUBLISH",      "PUBLISH_OFFER",
    "UNPUBLISH",   "SUBSCRIBE",     "SUBSCRIBE_ANSWER",  "UNSUBSCRIBE",  "RESTART_ICE",
    "LEAVE",       "CHANGE_STREAM", "SEND_CUSTOM_EVENT", "PAUSE_STREAM", "RESUME_STREAM",
    "MEDIA_STATE", "PONG"};

// Always writes the member, so an empty value becomes "". Use text_if_not_empty to drop it
// instead.
void text(json::Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

// Leaves out the whole member, key included, when the value is empty.
void text_if_not_empty(json::Writer& w, std::string_view key, std::string_view value) {
  if (!value.empty()) text(w, key, value);
}

// Record must provide serialize(json::Writer&) const. The key is written here and the record
// writes its own value right after it.
template <class Record>
void record(json::Writer& w, std::string_view key, const Record& value) {
  w.key(key);
  value.serialize(w);
}

// An empty vector still gives the key followed by []. Callers that must leave the member out check
// for empty first, as PUBLISH_OFFER and SUBSCRIBE do.
template <class Record>
void list(json::Writer& w, std::string_view key, const std::vector<Record>& values) {
  w.key(key);
  w.begin_array();
  for (const auto& v : values) v.serialize(w);
  w.end_array();
}

// An absent type leaves the member out. A present one is written as its wire text.
void publisher_type(json::Writer& w, std::string_view key,
                    const std::optional<PublisherType>& type) {
  if (type) text(w, key, read::wire_text(*type));
}

// The members of each kind, in write order.
struct Members {
  // Held by reference: the visitor writes into the writer owned by OrvoReq::serialize and must not
  // outlive it.
  json::Writer& w;

  void operator()(const req::Join& r) const {
    text(w, "userToken", r.user_token);
    text(w, "label", r.label);
  }
  void operator()(const req::Recover& r) const { text(w, "userToken", r.user_token); }
  void operator()(const req::IceCandidate& r) const {
    text(w, "sessionId", r.session_id);
    record(w, "iceCandidate", r.ice_candidate);
  }
  void operator()(const req::Publish& r) const {
    text(w, "publisherType", read::wire_text(r.publisher_type));
    record(w, "media", r.media);
    record(w, "options", r.options);
    text(w, "label", r.label);
  }
  void operator()(const req::PublishOffer& r) const {
    text(w, "sessionId", r.session_id);
    record(w, "sessionDescription", r.session_description);
    if (!r.svc.empty()) list(w, "svc", r.svc);
  }
  void operator()(const req::Unpublish& r) const { text(w, "sessionId", r.session_id); }
  void operator()(const req::Subscribe& r) const {
    publisher_type(w, "subscriberType", r.subscriber_type);
    if (!r.publishers.empty()) list(w, "publishers", r.publishers);
  }
  void operator()(const req::SubscribeAnswer& r) const {
    text(w, "sessionId", r.session_id);
    record(w, "sessionDescription", r.session_description);
  }
  void operator()(const req::Unsubscribe& r) const {
    text(w, "sessionId", r.session_id);
    text_if_not_empty(w, "publisherSessionId", r.publisher_session_id);
    publisher_type(w, "subscriberType", r.subscriber_type);
  }
  void operator()(const req::RestartIce& r) const {
    text(w, "sessionId", r.session_id);
    if (r.session_description) record(w, "sessionDescription", *r.session_description);
  }
  void operator()(const req::Leave&) const {}
  void operator()(const req::ChangeStream& r) const {
    text(w, "sessionId", r.session_id);
    record(w, "publisher", r.publisher);
  }
  // Unlike the other lists, targetUserIds is written even when empty, and as plain strings rather
  // than records.
  void operator()(const req::SendCustomEvent& r) const {
    w.key("targetUserIds");
    w.begin_array();
    for (const auto& id : r.target_user_ids) w.string(id);
    w.end_array();
    record(w, "data", r.data);
  }
  void operator()(const req::PauseStream& r) const {
    text(w, "sessionId", r.session_id);
    text(w, "publisherSessionId", r.publisher_session_id);
  }
  void operator()(const req::ResumeStream& r) const {
    text(w, "sessionId", r.session_id);
    text(w, "publisherSessionId", r.publisher_session_id);
  }
  void operator()(const req::MediaState& r) const {
    text(w, "sessionId", r.session_id);
    record(w, "media", r.media);
  }
  // The only member in these requests written as a number rather than a text or a record.
  void operator()(const req::Pong& r) const {
    w.key("timeStamp");
    w.uint(r.time_stamp);
  }
};

}  // namespace

// sessionId is always written; a minimal entry is {"sessionId":"..."}.
void SubscribePublisher::serialize(json::Writer& w) const {
  w.begin_object();
  text(w, "sessionId", session_id);
  text_if_not_empty(w, "userId", user_id);
  if (options) record(w, "options", *options);
  w.end_object();
}

void ChangeStreamPublisher::serialize(json::Writer& w) const {
  w.begin_object();
  text(w, "sessionId", session_id);
  text(w, "userId", user_id);
  record(w, "options", options);
  w.end_object();
}

std::string_view request_tag(const OrvoReqContent& content) { return kTags[content.index()]; }

// Appends to out without clearing it. txid is written even when empty, as "txid":"".
void OrvoReq::serialize(std::string& out) const {
  json::Writer w(out);
  w.begin_object();
  text(w, "event", request_tag(content));
  std::visit(Members{w}, content);
  text_if_not_empty(w, "roomToken", room_token);
  text_if_not_empty(w, "userId", user_id);
  text(w, "txid", txid);
  w.end_object();
}

std::string OrvoReq::to_json() const {
  std::string out;
  serialize(out);
  return out;
}

}  // namespace orvo::data
