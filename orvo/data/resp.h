// The replies of the conference server: the envelope OrvoResp (the request
// id "txid" beside the content, in one object) and the 17 contents of
// OrvoRespContent with their records. Records read by the rules of
// orvo/read/record.h; every member is required but PublishAck "options".
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "orvo/data/comm.h"
#include "orvo/data/id.h"
#include "orvo/json/value.h"
#include "orvo/read/errors.h"
#include "orvo/read/record.h"

namespace orvo::data {

// An element of "clients" of JOINED and RECOVERED.
struct JoinedClient {
  UserId user_id;
  std::string role;  // free text
  ClientStatus client_status = ClientStatus::Joined;
  std::string label;  // the client's label text, unparsed

  static read::Result<JoinedClient> deserialize(json::Value v);
  friend bool operator==(const JoinedClient&, const JoinedClient&) = default;
};

// The room's codec lists.
struct Rule {
  std::vector<std::string> video_codecs;
  std::vector<std::string> audio_codecs;

  static read::Result<Rule> deserialize(json::Value v);
  friend bool operator==(const Rule&, const Rule&) = default;
};

// A session id the server kept across a recovery.
struct RecoveredSession {
  PublisherId session_id;

  static read::Result<RecoveredSession> deserialize(json::Value v);
  friend bool operator==(const RecoveredSession&, const RecoveredSession&) = default;
};

struct Joined {
  UserId user_id;
  std::string role;
  ClientStatus client_status = ClientStatus::Joined;
  std::vector<Publisher> publishers;
  std::vector<JoinedClient> clients;
  std::vector<TalkingPublisher> talking_publishers;
  Rule rule;

  static read::Result<Joined> deserialize(json::Value v);
  friend bool operator==(const Joined&, const Joined&) = default;
};

struct Recovered {
  UserId user_id;
  std::string label;
  std::string role;
  ClientStatus client_status = ClientStatus::Joined;
  std::vector<Publisher> publishers;
  std::vector<JoinedClient> clients;
  std::vector<TalkingPublisher> talking_publishers;
  std::vector<RecoveredSession> recovered_sessions;

  static read::Result<Recovered> deserialize(json::Value v);
  friend bool operator==(const Recovered&, const Recovered&) = default;
};

struct PublishAck {
  PublisherId session_id;
  MediaConfig media;
  PublishOptions options;  // absent: neither simulcast nor svc

  static read::Result<PublishAck> deserialize(json::Value v);
  friend bool operator==(const PublishAck&, const PublishAck&) = default;
};

struct PublishAnswer {
  SessionDescription session_description;

  static read::Result<PublishAnswer> deserialize(json::Value v);
  friend bool operator==(const PublishAnswer&, const PublishAnswer&) = default;
};

struct Unpublished {
  UserId user_id;
  PublisherId session_id;
  PublisherType publisher_type = PublisherType::Normal;

  static read::Result<Unpublished> deserialize(json::Value v);
  friend bool operator==(const Unpublished&, const Unpublished&) = default;
};

struct SubscribeOffer {
  UserId user_id;
  PublisherId session_id;
  PublisherType subscriber_type = PublisherType::Normal;
  SessionDescription session_description;  // the server's offer

  static read::Result<SubscribeOffer> deserialize(json::Value v);
  friend bool operator==(const SubscribeOffer&, const SubscribeOffer&) = default;
};

struct SubscribeUpdated {
  UserId user_id;
  PublisherId session_id;

  static read::Result<SubscribeUpdated> deserialize(json::Value v);
  friend bool operator==(const SubscribeUpdated&, const SubscribeUpdated&) = default;
};

struct SubscribeUpdating {
  UserId user_id;
  PublisherId session_id;

  static read::Result<SubscribeUpdating> deserialize(json::Value v);
  friend bool operator==(const SubscribeUpdating&, const SubscribeUpdating&) = default;
};

struct Left {
  UserId user_id;

  static read::Result<Left> deserialize(json::Value v);
  friend bool operator==(const Left&, const Left&) = default;
};

struct Unsubscribed {
  std::string room_token;
  UserId user_id;
  PublisherId session_id;

  static read::Result<Unsubscribed> deserialize(json::Value v);
  friend bool operator==(const Unsubscribed&, const Unsubscribed&) = default;
};

struct StreamPaused {
  UserId user_id;
  PublisherId session_id;
  PublisherId publisher_session_id;

  static read::Result<StreamPaused> deserialize(json::Value v);
  friend bool operator==(const StreamPaused&, const StreamPaused&) = default;
};

struct StreamResumed {
  UserId user_id;
  PublisherId session_id;
  PublisherId publisher_session_id;

  static read::Result<StreamResumed> deserialize(json::Value v);
  friend bool operator==(const StreamResumed&, const StreamResumed&) = default;
};

struct CustomEventAck {
  UserId user_id;

  static read::Result<CustomEventAck> deserialize(json::Value v);
  friend bool operator==(const CustomEventAck&, const CustomEventAck&) = default;
};

struct MediaStateAck {
  UserId user_id;
  PublisherId session_id;
  MediaConfig media;

  static read::Result<MediaStateAck> deserialize(json::Value v);
  friend bool operator==(const MediaStateAck&, const MediaStateAck&) = default;
};

// The server's refusal of a request; the code is kept as received (see
// OrvoServerError::from_code).
struct Error {
  std::uint32_t code = 0;
  std::string reason;

  static read::Result<Error> deserialize(json::Value v);
  friend bool operator==(const Error&, const Error&) = default;
};

// Made by the receive service for requests still waiting when the
// connection ends; also read from a frame.
struct Disconnected {
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};

// The tag "S_U_C_C_E_S_S": a SUBSCRIBE_ANSWER sent as a request succeeded.
struct SUCCESS {
  friend bool operator==(const SUCCESS&, const SUCCESS&) = default;
};

// The alternatives stand in the order of the reply tags, so that index()
// is the tag's position.
using OrvoRespContent =
    std::variant<Joined, Recovered, PublishAck, PublishAnswer, Unpublished, SubscribeOffer,
                 SubscribeUpdated, SubscribeUpdating, Left, Unsubscribed, StreamPaused,
                 StreamResumed, CustomEventAck, MediaStateAck, Error, Disconnected, SUCCESS>;

// The reply tag ("JOINED" ... "S_U_C_C_E_S_S") of a content.
std::string_view reply_tag(const OrvoRespContent& content);

// Reads a content from object members set aside by the envelope (every
// member but "txid"): "event" is the tag, the rest the variant's record.
read::Result<OrvoRespContent> read_resp_content(const read::Content& members);

struct OrvoResp {
  std::string txid;  // as received; matched as text with the request's
  OrvoRespContent content;

  // An object only (never the array form), "txid" a JSON text.
  static read::Result<OrvoResp> deserialize(json::Value v);
  friend bool operator==(const OrvoResp&, const OrvoResp&) = default;
};

}  // namespace orvo::data
