// The conference server's side of the signalling protocol, without the
// transport: one room, the connections that joined it with their
// publications and subscriptions, and how each request kind is answered.
// SignalServer owns one and feeds it every text frame; tests use the types
// here to script the room and its replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelora::tests {

// A publication of the room as JOINED, RECOVERED and PUBLISHER_JOINED list it.
struct Publication {
  std::string session_id;
  std::string user_id;
  std::string publisher_type = "normal";  // "normal" (camera), "audio" or "screen"
  std::string label = "{}";               // the publisher's label text
  std::string media = "{}";               // its MediaConfig, as JSON
  std::string options = "{}";             // its PublishOptions, as JSON
};

// A client of the room, as JOINED, RECOVERED and CLIENT_JOINED list it.
struct Participant {
  std::string user_id;
  std::string role = "HOST";
  std::string client_status = "JOINED";
  std::string label = "{}";
};

struct Talker {
  std::string user_id;
  std::string session_id;
  double audio_level = 0.5;
};

struct CodecRule {
  std::vector<std::string> video_codecs{"VP8", "H264"};
  std::vector<std::string> audio_codecs{"OPUS"};
};

// How one request is answered.
enum class Answer {
  Normal,        // the kind's own reply, with its effect on the room
  Success,       // {"event":"S_U_C_C_E_S_S"} with the request's txid
  Error,         // ERROR with Reply::code and Reply::reason and the txid
  WrongKind,     // LEFT with the txid (CUSTOM_EVENT_ACK for LEAVE)
  Disconnected,  // DISCONNECTED with the txid
  Silence,       // nothing at all
  Drop,          // the TCP connection is reset, without a close frame
};
struct Reply {
  Answer answer = Answer::Normal;
  std::uint32_t code = 4000;
  std::string reason = "scripted";
};
inline constexpr std::size_t kAlways = std::numeric_limits<std::size_t>::max();

// A frame that one connection is to be sent, or its drop.
struct Outgoing {
  std::size_t connection = 0;
  std::string text;
  bool drop = false;
};

// The normal replies, by request kind (a request only counts on a
// connection that has joined with JOIN or RECOVER; before that every
// request but those two is recorded and left unanswered):
//   JOIN               JOINED (scripted publishers, clients, talkers and rule, plus
//                      the other joined users and their publications); the others
//                      get CLIENT_JOINED
//   RECOVER            RECOVERED, its sessions by set_recovered_sessions or else the
//                      user's own publications and subscriptions
//   PUBLISH            PUBLISH_ACK with a new session id; the others get PUBLISHER_JOINED
//   PUBLISH_OFFER      PUBLISH_ANSWER, the media library model's answer to the offer
//   UNPUBLISH          UNPUBLISHED; the others get PUBLISHER_LEFT
//   MEDIA_STATE        MEDIA_STATE_ACK; the others get PUBLISHER_MEDIA_STATE
//   SUBSCRIBE          SUBSCRIBE_OFFER with a new session id and the model's offer:
//                      video for a camera, audio and video for a screen, audio for
//                      a microphone and for subscriberType "audio" (userId "GLOBAL_AUDIO")
//   SUBSCRIBE_ANSWER   the SUBSCRIBED event (Answer::Success: a plain success reply)
//   RESTART_ICE        SUBSCRIBE_OFFER for a subscription, PUBLISH_ANSWER for a publication
//   CHANGE_STREAM      the STREAM_UPDATED event with the asked options
//   PAUSE_STREAM, RESUME_STREAM   STREAM_PAUSED, STREAM_RESUMED
//   UNSUBSCRIBE        UNSUBSCRIBED, for any session id
//   LEAVE              LEFT; the others get PUBLISHER_LEFT for each of its
//                      publications, then CLIENT_LEFT
//   SEND_CUSTOM_EVENT  CUSTOM_EVENT_ACK; CUSTOM_EVENT to the targets (all others
//                      when the list is empty)
//   ICE_CANDIDATE, PONG  nothing
// A request that names a session this room never granted is left
// unanswered (UNSUBSCRIBE excepted), so that a test may answer it by hand.
class SignalRoom {
 public:
  SignalRoom();
  ~SignalRoom();
  SignalRoom(const SignalRoom&) = delete;
  SignalRoom& operator=(const SignalRoom&) = delete;

  // A new connection, numbered from 0 in order of arrival.
  std::size_t add_connection();
  void connection_closed(std::size_t connection);
  // The connections not closed yet.
  std::vector<std::size_t> open_connections() const;

  // What goes out because `connection` sent `text`.
  std::vector<Outgoing> on_frame(std::size_t connection, std::string_view text);

  void add_publisher(Publication p);
  void add_client(Participant c);
  void add_talker(Talker t);
  void set_rule(CodecRule r);
  void set_recovered_sessions(std::vector<std::string> session_ids);

  // The next `times` requests of `kind` ("PUBLISH", ...) get `reply`, then
  // normal replies again; replaces what was scripted for the kind before.
  void set_reply(std::string kind, Reply reply, std::size_t times = kAlways);
  // Off: every request is recorded and left unanswered.
  void set_answering(bool on);
  // Any request whose "sessionId" is this one gets ERROR with this code.
  void refuse_session(std::string session_id, std::uint32_t code);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelora::tests
