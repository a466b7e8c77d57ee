/*
 * Plays the conference server's side of the signalling protocol for one room, keeping in memory
 * every connection, publication and subscription. on_frame is the only way in: it parses one text
 * frame, screens it, and either answers with a scripted fault or passes it to State::handle, whose
 * per-kind handlers change the room and queue replies and server events in State::out. Handlers
 * reach the sender through `from`, `request` and `txid`, which on_frame sets before each dispatch.
 * The queued frames are handed back in order, so a reply always comes before the events that its
 * request caused.
 */
#include "tests/support/signal_room.h"

#include <algorithm>

#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "tests/support/server_events.h"
#include "tests/support/signal_json.h"

namespace pelora::tests {
namespace {

// Gives an empty string when the key is missing or its value is not a JSON string, so handlers
// never throw on malformed requests.
std::string text_of(const Json& object, const char* key) {
  auto at = object.find(key);
  return at != object.end() && at->is_string() ? at->get<std::string>() : std::string();
}

// The media library model's SDP, owned here.
std::optional<std::string> take_text(char* text) {
  // A null result from the media library model means it could not produce a description; callers
  // turn that into an error reply or an empty SDP.
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  mova_test_free_text(text);
  return out;
}

// One socket's view of the room; a user may hold several connections, and closed ones stay in the
// list so indices stay valid.
struct Connection {
  std::string user_id;
  std::string label = "{}";
  bool joined = false;
  bool open = true;
};

struct Subscription {
  std::string session_id;
  std::string user_id;  // the subscriber
  std::string subscriber_type;
  Publication target;  // user "GLOBAL_AUDIO" for the room's mixed audio
};

// A reply scripted for one request kind, with `left` uses remaining (kAlways never runs out).
struct Scripted {
  Reply reply;
  std::size_t left = 0;
};

}  // namespace

struct SignalRoom::State {
  std::vector<Connection> conns;
  std::vector<Publication> scripted_publishers;
  std::vector<Participant> scripted_clients;
  std::vector<Talker> talkers;
  CodecRule rule;
  // When set, RECOVER lists exactly these ids instead of the user's own sessions; an empty vector
  // still overrides.
  std::optional<std::vector<std::string>> recovered;
  std::vector<Publication> publications;  // of the clients that joined
  std::vector<Subscription> subscriptions;
  std::map<std::string, Scripted, std::less<>> replies;
  bool answering = true;
  std::optional<std::pair<std::string, std::uint32_t>> refused_session;
  // One counter serves both prefixes, so ids go pub-1, sub-2, pub-3 in order of grant and never
  // repeat.
  std::uint64_t next_id = 1;

  // The frame being handled and what it makes, in order.
  std::vector<Outgoing> out;
  // Index of the sending connection and its parsed request and txid, valid only during one
  // on_frame call.
  std::size_t from = 0;
  Json request;
  std::string txid;

  std::string new_id(const char* prefix) { return prefix + std::to_string(next_id++); }
  Connection& self() { return conns[from]; }

  void send(std::size_t to, std::string text) { out.push_back({to, std::move(text), false}); }
  void reply(std::string_view tag, const Json& members = Json::object()) {
    Json r = tagged(tag, members);
    r["txid"] = txid;
    send(from, r.dump());
  }
  // Distinct user ids in order of first open, joined connection; a user joined twice is counted
  // once, so events reach each user once.
  std::vector<std::string> joined_users() const {
    std::vector<std::string> users;
    for (const auto& c : conns) {
      if (c.open && c.joined && std::ranges::find(users, c.user_id) == users.end())
        users.push_back(c.user_id);
    }
    return users;
  }
  // To the user's newest open connection.
  void to_user(const std::string& user, const std::string& text) {
    // Scans from the back, so with connections 0 and 2 both joined as the same user, only 2 gets
    // the frame; a user with no open joined connection gets nothing.
    for (std::size_t i = conns.size(); i-- > 0;) {
      if (conns[i].open && conns[i].joined && conns[i].user_id == user) {
        send(i, text);
        return;
      }
    }
  }
  bool has_others() const {
    return std::ranges::any_of(conns, [&](const Connection& c) {
      return c.open && c.joined && c.user_id != conns[from].user_id;
    });
  }
  void to_others(const std::string& text) {
    for (const auto& user : joined_users()) {
      if (user != self().user_id) to_user(user, text);
    }
  }
  // Unlike to_user, this also looks at closed or left connections, giving the newest label ever
  // seen for the user, or "{}" if none.
  std::string label_of(const std::string& user) const {
    for (std::size_t i = conns.size(); i-- > 0;) {
      if (conns[i].user_id == user) return conns[i].label;
    }
    return "{}";
  }

  Publication* publication(const std::string& session_id) {
    // The clients' own publications are searched before the scripted ones, so a session id present
    // in both resolves to the client's.
    for (auto* list : {&publications, &scripted_publishers}) {
      auto at = std::ranges::find(*list, session_id, &Publication::session_id);
      if (at != list->end()) return &*at;
    }
    return nullptr;
  }
  Subscription* subscription(const std::string& session_id) {
    auto at = std::ranges::find(subscriptions, session_id, &Subscription::session_id);
    return at == subscriptions.end() ? nullptr : &*at;
  }

  // The room as a newcomer or a returning user sees it.
  Json room_members() const {
    Json pubs = Json::array();
    for (const auto& p : scripted_publishers) pubs.push_back(publisher_json(p));
    for (const auto& p : publications) {
      if (p.user_id != conns[from].user_id) pubs.push_back(publisher_json(p));
    }
    Json clients = Json::array();
    for (const auto& c : scripted_clients) clients.push_back(client_json(c));
    for (const auto& user : joined_users()) {
      if (user != conns[from].user_id)
        clients.push_back(client_json({user, "HOST", "JOINED", label_of(user)}));
    }
    Json talking = Json::array();
    for (const auto& t : talkers) talking.push_back(talker_json(t));
    return {{"publishers", pubs}, {"clients", clients}, {"talkingPublishers", talking}};
  }

  Reply next_reply(std::string_view kind) {
    auto at = replies.find(kind);
    if (at == replies.end()) return {};
    Reply r = at->second.reply;
    // With times 2: first call 2→1 and returns the reply, second call 1→0 and erases the entry,
    // third call gets a Normal reply.
    if (at->second.left != kAlways && --at->second.left == 0) replies.erase(at);
    return r;
  }

  void fault(const Reply& r, std::string_view kind) {
    switch (r.answer) {
      case Answer::Normal:
      case Answer::Silence:
        break;
      case Answer::Success:
        reply("S_U_C_C_E_S_S");
        break;
      case Answer::Error:
        reply("ERROR", {{"code", r.code}, {"reason", r.reason}});
        break;
      case Answer::WrongKind:
        if (kind == "LEAVE") {
          reply("CUSTOM_EVENT_ACK", {{"userId", self().user_id}});
        } else {
          reply("LEFT", {{"userId", self().user_id}});
        }
        break;
      case Answer::Disconnected:
        reply("DISCONNECTED");
        break;
      case Answer::Drop:
        // An empty text with drop set tells the transport to reset this connection instead of
        // sending anything.
        out.push_back({from, {}, true});
        break;
    }
  }

  void handle(std::string_view kind);
  void join();
  void recover();
  void publish();
  void answer_offer(const Json& description);
  void subscribe();
  void offer(const Subscription& s);
  void leave();
  void custom_event();
};

void SignalRoom::State::handle(std::string_view kind) {
  // Requests without a session are dispatched first; the rest are matched to a publication before
  // a subscription, so RESTART_ICE on a publication id is answered with PUBLISH_ANSWER.
  const std::string sid = text_of(request, "sessionId");
  if (kind == "JOIN") return join();
  if (kind == "RECOVER") return recover();
  if (kind == "PUBLISH") return publish();
  if (kind == "SUBSCRIBE") return subscribe();
  if (kind == "LEAVE") return leave();
  if (kind == "SEND_CUSTOM_EVENT") return custom_event();
  if (kind == "UNSUBSCRIBE") {
    // Answered even when no subscription matched, unlike the other session requests.
    std::erase_if(subscriptions, [&](const Subscription& s) { return s.session_id == sid; });
    return reply("UNSUBSCRIBED", {{"roomToken", text_of(request, "roomToken")},
                                  {"userId", self().user_id},
                                  {"sessionId", sid}});
  }
  if (auto* p = publication(sid)) {
    if (kind == "PUBLISH_OFFER" || kind == "RESTART_ICE") {
      return answer_offer(request.value("sessionDescription", Json::object()));
    }
    if (kind == "UNPUBLISH") {
      // Copied first because `p` points into `publications`, and the erase below would leave it
      // dangling.
      const Publication gone = *p;
      std::erase_if(publications, [&](const Publication& q) { return q.session_id == sid; });
      reply("UNPUBLISHED", {{"userId", self().user_id},
                            {"sessionId", sid},
                            {"publisherType", gone.publisher_type}});
      return to_others(server_event::publisher_left(gone));
    }
    if (kind == "MEDIA_STATE") {
      const Json media = request.value("media", Json::object());
      // `p` may be a scripted publisher, whose stored media is then changed as well.
      p->media = media.dump();
      reply("MEDIA_STATE_ACK", {{"userId", self().user_id}, {"sessionId", sid}, {"media", media}});
      return to_others(server_event::publisher_media_state(*p, p->media));
    }
    // A known publication with a kind meant for subscriptions gets no answer.
    return;
  }
  auto* s = subscription(sid);
  // An id that is neither a publication nor a subscription of this room is left unanswered.
  if (s == nullptr) return;
  if (kind == "SUBSCRIBE_ANSWER") return send(from, server_event::subscribed(sid, s->subscriber_type));
  if (kind == "RESTART_ICE") return offer(*s);
  if (kind == "CHANGE_STREAM") {
    const Json publisher = request.value("publisher", Json::object());
    const Json options = publisher.is_object() ? publisher.value("options", Json::object())
                                               : Json::object();
    return send(from, server_event::stream_updated(sid, s->target, options.dump()));
  }
  if (kind == "PAUSE_STREAM" || kind == "RESUME_STREAM") {
    return reply(kind == "PAUSE_STREAM" ? "STREAM_PAUSED" : "STREAM_RESUMED",
                 {{"userId", self().user_id},
                  {"sessionId", sid},
                  {"publisherSessionId", text_of(request, "publisherSessionId")}});
  }
}

void SignalRoom::State::join() {
  auto& me = self();
  me.user_id = text_of(request, "userId");
  me.label = text_of(request, "label");
  me.joined = true;
  // ordered_json keeps this order: identity first, then publishers, clients and talkingPublishers,
  // then rule.
  Json members = {{"userId", me.user_id}, {"role", "HOST"}, {"clientStatus", "JOINED"}};
  members.update(room_members());
  members["rule"] = {{"videoCodecs", rule.video_codecs}, {"audioCodecs", rule.audio_codecs}};
  reply("JOINED", members);
  // The newcomer learns about others from JOINED; only the others get an event, and nobody hears
  // of a returning user by RECOVER.
  to_others(server_event::client_joined({me.user_id, "HOST", "JOINED", me.label}));
}

void SignalRoom::State::recover() {
  auto& me = self();
  me.user_id = text_of(request, "userId");
  me.label = label_of(me.user_id);
  me.joined = true;
  std::vector<std::string> ids;
  if (recovered) {
    ids = *recovered;
  } else {
    // Sessions opened by any connection of the same user count, publications listed before
    // subscriptions.
    for (const auto& p : publications)
      if (p.user_id == me.user_id) ids.push_back(p.session_id);
    for (const auto& s : subscriptions)
      if (s.user_id == me.user_id) ids.push_back(s.session_id);
  }
  Json sessions = Json::array();
  for (const auto& id : ids) sessions.push_back({{"sessionId", id}});
  Json members = {{"userId", me.user_id}, {"label", me.label}, {"role", "HOST"},
                  {"clientStatus", "JOINED"}};
  members.update(room_members());
  members["recoveredSessions"] = sessions;
  reply("RECOVERED", members);
}

void SignalRoom::State::publish() {
  Publication p;
  p.session_id = new_id("pub-");
  p.user_id = self().user_id;
  p.publisher_type = text_of(request, "publisherType");
  p.label = text_of(request, "label");
  const Json media = request.value("media", Json::object());
  const Json options = request.value("options", Json::object());
  p.media = media.dump();
  p.options = options.dump();
  publications.push_back(p);
  reply("PUBLISH_ACK", {{"sessionId", p.session_id}, {"media", media}, {"options", options}});
  to_others(server_event::publisher_joined(p));
}

void SignalRoom::State::answer_offer(const Json& description) {
  const std::string sdp = description.is_object() ? text_of(description, "sdp") : std::string();
  auto answer = take_text(mova_test_make_remote_answer(sdp.c_str()));
  if (!answer) return reply("ERROR", {{"code", 4000}, {"reason", "not a session description"}});
  reply("PUBLISH_ANSWER", {{"sessionDescription", {{"type", "answer"}, {"sdp", *answer}}}});
}

void SignalRoom::State::subscribe() {
  Subscription s;
  s.subscriber_type = request.contains("subscriberType") ? text_of(request, "subscriberType")
                                                         : std::string("normal");
  s.user_id = self().user_id;
  // An "audio" subscription takes the room's mixed audio and needs no publishers list.
  if (s.subscriber_type == "audio") {
    s.target.user_id = "GLOBAL_AUDIO";
    s.target.publisher_type = "audio";
  } else {
    const Json publishers = request.value("publishers", Json::array());
    // Only the first listed publisher is subscribed; a missing list or unknown session id leaves
    // the request unanswered and creates no subscription.
    if (!publishers.is_array() || publishers.empty() || !publishers[0].is_object()) return;
    const auto* p = publication(text_of(publishers[0], "sessionId"));
    if (p == nullptr) return;
    s.target = *p;
  }
  s.session_id = new_id("sub-");
  subscriptions.push_back(s);
  offer(s);
}

void SignalRoom::State::offer(const Subscription& s) {
  // Camera ("normal") gives video only, "audio" gives audio only, any other type such as "screen"
  // gives both.
  const bool audio = s.target.publisher_type != "normal";
  const bool video = s.target.publisher_type != "audio";
  auto sdp = take_text(mova_test_make_remote_offer(audio, video));
  reply("SUBSCRIBE_OFFER",
        {{"userId", s.target.user_id},
         {"sessionId", s.session_id},
         {"subscriberType", s.subscriber_type},
         {"sessionDescription", {{"type", "offer"}, {"sdp", sdp.value_or("")}}}});
}

void SignalRoom::State::leave() {
  auto& me = self();
  reply("LEFT", {{"userId", me.user_id}});
  // Events go out before the erases below, since publisher_left needs each publication; every
  // publication of the user goes, whichever connection made it.
  for (const auto& p : publications) {
    if (p.user_id == me.user_id) to_others(server_event::publisher_left(p));
  }
  to_others(server_event::client_left(me.user_id, me.label, "leave"));
  std::erase_if(publications, [&](const Publication& p) { return p.user_id == me.user_id; });
  std::erase_if(subscriptions, [&](const Subscription& s) { return s.user_id == me.user_id; });
  // Later requests on this connection, other than JOIN or RECOVER, are then ignored by on_frame.
  me.joined = false;
}

void SignalRoom::State::custom_event() {
  reply("CUSTOM_EVENT_ACK", {{"userId", self().user_id}});
  const Json targets = request.value("targetUserIds", Json::array());
  // A missing, non-array or empty target list means broadcast to every other joined user.
  const bool to_all = !targets.is_array() || targets.empty();
  if (to_all && !has_others()) return;  // nobody else to tell
  const std::string event =
      server_event::custom_event(self().user_id, request.value("data", Json::object()).dump());
  if (to_all) return to_others(event);
  for (const auto& t : targets) {
    // Non-string entries are skipped, and a target with no open joined connection receives
    // nothing.
    if (t.is_string()) to_user(t.get<std::string>(), event);
  }
}

SignalRoom::SignalRoom() : state_(std::make_unique<State>()) {}
SignalRoom::~SignalRoom() = default;

std::size_t SignalRoom::add_connection() {
  state_->conns.emplace_back();
  return state_->conns.size() - 1;
}

void SignalRoom::connection_closed(std::size_t connection) {
  // Out-of-range indices are ignored; the connection keeps its joined flag but open=false hides it
  // from every broadcast.
  if (connection < state_->conns.size()) state_->conns[connection].open = false;
}

std::vector<std::size_t> SignalRoom::open_connections() const {
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < state_->conns.size(); ++i) {
    if (state_->conns[i].open) open.push_back(i);
  }
  return open;
}

std::vector<Outgoing> SignalRoom::on_frame(std::size_t connection, std::string_view text) {
  auto& s = *state_;
  if (connection >= s.conns.size()) return {};
  // Parses without exceptions; non-JSON or non-object frames produce nothing and leave the
  // sender's state untouched.
  s.request = Json::parse(text, nullptr, false);
  if (s.request.is_discarded() || !s.request.is_object()) return {};
  const std::string kind = text_of(s.request, "event");
  s.out.clear();
  s.from = connection;
  s.txid = text_of(s.request, "txid");
  const bool opens = kind == "JOIN" || kind == "RECOVER";
  // These screens run before any scripted reply is looked up, so ignored frames such as PONG or
  // pre-join requests never use up a scripted count.
  if (!s.answering || kind.empty() || kind == "ICE_CANDIDATE" || kind == "PONG" ||
      (!opens && !s.self().joined)) {
    return {};
  }
  // A refused session wins over scripted replies and does not consume one.
  if (s.refused_session && text_of(s.request, "sessionId") == s.refused_session->first) {
    s.fault({Answer::Error, s.refused_session->second, "refused"}, kind);
  } else if (const Reply r = s.next_reply(kind); r.answer != Answer::Normal) {
    s.fault(r, kind);
  } else {
    s.handle(kind);
  }
  // Moving out leaves `out` empty-ish until the next frame clears it.
  return std::move(s.out);
}

void SignalRoom::add_publisher(Publication p) { state_->scripted_publishers.push_back(std::move(p)); }
void SignalRoom::add_client(Participant c) { state_->scripted_clients.push_back(std::move(c)); }
void SignalRoom::add_talker(Talker t) { state_->talkers.push_back(std::move(t)); }
void SignalRoom::set_rule(CodecRule r) { state_->rule = std::move(r); }
void SignalRoom::set_recovered_sessions(std::vector<std::string> session_ids) {
  state_->recovered = std::move(session_ids);
}

void SignalRoom::set_reply(std::string kind, Reply reply, std::size_t times) {
  if (times == 0) {
    // A count of zero clears any script for the kind instead of storing a reply that would never
    // fire.
    state_->replies.erase(kind);
    return;
  }
  state_->replies[std::move(kind)] = {std::move(reply), times};
}
void SignalRoom::set_answering(bool on) { state_->answering = on; }
void SignalRoom::refuse_session(std::string session_id, std::uint32_t code) {
  // Replaces any earlier refusal, so only one session is refused at a time.
  state_->refused_session.emplace(std::move(session_id), code);
}

}  // namespace pelora::tests
