/*
 * Builds the JSON texts a test signal server sends as events. Each server_event function puts an
 * "event" tag and its members into one object and returns it in compact dumped form. Shared
 * builders shape publishers, clients and talkers. Embedded JSON strings such as media, options and
 * data are parsed so they appear as values, and unparseable ones become {}. json_member reads one
 * string member, by dotted path, from received text.
 */
#include "tests/support/server_events.h"

#include "tests/support/signal_json.h"
#include "tests/support/signal_server.h"

namespace pelora::tests {

// Parsing with exceptions off turns invalid text into a discarded value, which is not an object,
// so the result is nullopt. For "publisher.userId" on {"publisher":{"userId":"u"}}, the first pass
// finds publisher, strips "publisher.", and the second finds userId and gives "u".
std::optional<std::string> json_member(std::string_view text, std::string_view name) {
  const auto root = Json::parse(text, nullptr, false);
  const Json* v = &root;
  // "a.b" names member b of the object that member a holds.
  for (;;) {
    if (!v->is_object()) return std::nullopt;
    // With no dot, substr takes the whole name and the loop ends after this lookup.
    const auto dot = name.find('.');
    const auto at = v->find(name.substr(0, dot));
    if (at == v->end()) return std::nullopt;
    v = &*at;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  // Only a string at the end of the path counts; a number or an object gives nullopt.
  if (!v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

Json parse_or_empty(std::string_view text) {
  auto v = Json::parse(text, nullptr, false);
  // Empty or malformed text becomes {}; valid text that is not an object, such as [1], is kept as
  // it is.
  return v.is_discarded() ? Json::object() : v;
}

Json tagged(std::string_view tag, const Json& members) {
  // The tag is set first, so a member named "event" in `members` would overwrite it.
  Json out = {{"event", std::string(tag)}};
  for (const auto& [key, value] : members.items()) out[key] = value;
  return out;
}

Json publisher_json(const Publication& p) {
  return {{"sessionId", p.session_id},        {"publisherType", p.publisher_type},
          {"userId", p.user_id},              {"label", p.label},
          {"media", parse_or_empty(p.media)}, {"options", parse_or_empty(p.options)}};
}

// The leaving form omits media and options.
Json publisher_left_json(const Publication& p) {
  return {{"sessionId", p.session_id},
          {"userId", p.user_id},
          {"label", p.label},
          {"publisherType", p.publisher_type}};
}

Json client_json(const Participant& c) {
  return {{"userId", c.user_id},
          {"role", c.role},
          {"clientStatus", c.client_status},
          {"label", c.label}};
}

Json talker_json(const Talker& t) {
  return {{"userId", t.user_id}, {"sessionId", t.session_id}, {"audioLevel", t.audio_level}};
}

namespace server_event {

std::string error(std::uint32_t code, std::string reason) {
  return tagged("ERROR", {{"code", code}, {"reason", reason}}).dump();
}
std::string room_close() { return tagged("ROOM_CLOSE").dump(); }
std::string kicked() { return tagged("KICKED").dump(); }

std::string client_joined(const Participant& c) {
  // The user fields take a "joined" prefix, but clientStatus keeps its plain name.
  return tagged("CLIENT_JOINED", {{"joinedUserId", c.user_id},
                                  {"joinedUserRole", c.role},
                                  {"joinedUserLabel", c.label},
                                  {"clientStatus", c.client_status}})
      .dump();
}

std::string client_left(std::string user_id, std::string label, std::string reason) {
  return tagged("CLIENT_LEFT",
                {{"leftUserId", user_id}, {"leftUserLabel", label}, {"reason", reason}})
      .dump();
}

std::string publisher_joined(const Publication& p) {
  return tagged("PUBLISHER_JOINED", {{"publisher", publisher_json(p)}}).dump();
}

std::string publisher_left(const Publication& p) {
  return tagged("PUBLISHER_LEFT", {{"publisher", publisher_left_json(p)}}).dump();
}

std::string publisher_media_state(const Publication& p, std::string media) {
  // Only the publisher's session and user ids are sent, next to the parsed media.
  return tagged("PUBLISHER_MEDIA_STATE",
                {{"publisher", {{"sessionId", p.session_id}, {"userId", p.user_id}}},
                 {"media", parse_or_empty(media)}})
      .dump();
}

std::string talking(const Talker& t) {
  return tagged("TALKING", {{"publisher", talker_json(t)}}).dump();
}
std::string stop_talking(const Talker& t) {
  return tagged("STOP_TALKING", {{"publisher", talker_json(t)}}).dump();
}

std::string custom_event(std::string sender_user_id, std::string data) {
  return tagged("CUSTOM_EVENT", {{"senderUserId", sender_user_id}, {"data", parse_or_empty(data)}})
      .dump();
}

std::string screen_share(std::string sender_user_id, std::string publisher_id,
                         std::optional<Rect> rect) {
  // A screen share travels as a custom event whose data is this object, dumped here and parsed
  // again by custom_event; without a rect the member is left out.
  Json data = {{"event", "SCREEN_SHARE"}, {"publisherId", publisher_id}};
  if (rect) {
    data["rect"] = {{"left", rect->left},
                    {"top", rect->top},
                    {"width", rect->width},
                    {"height", rect->height}};
  }
  return custom_event(std::move(sender_user_id), data.dump());
}

std::string hangup(std::string user_id, std::string session_id, std::string reason,
                   bool retryable) {
  return tagged("HANGUP", {{"userId", user_id},
                           {"sessionId", session_id},
                           {"reason", reason},
                           {"retryable", retryable}})
      .dump();
}

std::string publisher_simulcast_subscription(std::string session_id,
                                             std::vector<std::string> profiles,
                                             std::uint64_t timestamp) {
  // One timestamp fills eventId, timestamp and originTimestamp; 42 gives "ev-42".
  return tagged("PUBLISHER_SIMULCAST_SUBSCRIPTION",
                {{"eventId", "ev-" + std::to_string(timestamp)},
                 {"timestamp", timestamp},
                 {"sessionId", session_id},
                 {"subscribedProfiles", profiles},
                 {"originTimestamp", timestamp}})
      .dump();
}

std::string stream_updated(std::string session_id, const Publication& p, std::string options) {
  // The outer sessionId is the parameter, while the publisher's own sessionId comes from `p`.
  return tagged("STREAM_UPDATED", {{"sessionId", session_id},
                                   {"publisher",
                                    {{"userId", p.user_id},
                                     {"sessionId", p.session_id},
                                     {"label", p.label},
                                     {"publisherType", p.publisher_type},
                                     {"options", parse_or_empty(options)}}}})
      .dump();
}

std::string subscribed(std::string session_id, std::string subscriber_type) {
  return tagged("SUBSCRIBED", {{"sessionId", session_id}, {"subscriberType", subscriber_type}})
      .dump();
}

std::string room_open() { return tagged("ROOM_OPEN").dump(); }

std::string media_receiving(std::string session_id) {
  // Everything except the session is fixed: video, substream 0, receiving.
  return tagged("MEDIA_RECEIVING",
                {{"sessionId", session_id}, {"type", "video"}, {"substream", 0}, {"receiving", true}})
      .dump();
}

std::string published(std::string session_id, std::string publisher_type) {
  // label is the string "{}", not an object.
  return tagged("PUBLISHED",
                {{"sessionId", session_id}, {"label", "{}"}, {"publisherType", publisher_type}})
      .dump();
}

std::string simulcast_stat(std::string session_id) {
  return tagged("SIMULCAST_STAT", {{"sessionId", session_id},
                                   {"stream",
                                    {{"type", "video"},
                                     {"mid", "0"},
                                     {"sessionId", session_id},
                                     {"profile", "low"},
                                     {"receiving", true}}}})
      .dump();
}

std::string role_changed(std::string user_id) {
  // A fixed change from HOST to AUDIENCE for `user_id`.
  return tagged("ROLE_CHANGED", {{"appId", "app"},
                                 {"userId", user_id},
                                 {"from", "HOST"},
                                 {"to", "AUDIENCE"},
                                 {"label", "{}"},
                                 {"status", "JOINED"}})
      .dump();
}

// The timestamp goes out under the key timeStamp.
std::string ping(std::uint64_t time_stamp) {
  return tagged("PING", {{"timeStamp", time_stamp}}).dump();
}

}  // namespace server_event
}  // namespace pelora::tests
