// The request frame: everything the client sends to the conference server is
// one OrvoReq, written as one compact JSON object with "event" first, the
// kind's members in their fixed order, then "roomToken" and "userId" (each
// only when not empty) and "txid" last.
//
//   OrvoReq leave{req::Leave{}};
//   leave.txid = "12";
//   leave.to_json();                    // {"event":"LEAVE","txid":"12"}
//
// Writing cannot fail and checks nothing: whatever the sender put in is
// written, every text escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvo/data/comm.h"
#include "orvo/json/writer.h"

namespace orvo::data {

// An entry of SUBSCRIBE "publishers".
struct SubscribePublisher {
  std::string session_id;                   // the publication to subscribe to
  std::string user_id;                      // left out when empty
  std::optional<SubscribeOptions> options;  // left out when absent

  void serialize(json::Writer& w) const;
};

// The "publisher" of CHANGE_STREAM; every member is always written.
struct ChangeStreamPublisher {
  std::string session_id;
  std::string user_id;
  SubscribeOptions options;

  void serialize(json::Writer& w) const;
};

// The request kinds, in their wire order. "label" members hold the label
// text (Label::to_json), written as one escaped JSON string.
namespace req {

struct Join {
  std::string user_token;
  std::string label;
};
struct Recover {
  std::string user_token;
};
struct IceCandidate {
  std::string session_id;
  data::IceCandidate ice_candidate;
};
struct Publish {
  PublisherType publisher_type = PublisherType::Normal;
  MediaConfig media;
  PublishOptions options;
  std::string label;
};
struct PublishOffer {
  std::string session_id;
  SessionDescription session_description;
  std::vector<SvcEntry> svc;  // left out when empty
};
struct Unpublish {
  std::string session_id;
};
struct Subscribe {
  std::optional<PublisherType> subscriber_type;  // left out when absent
  std::vector<SubscribePublisher> publishers;    // left out when empty
};
struct SubscribeAnswer {
  std::string session_id;
  SessionDescription session_description;
};
struct Unsubscribe {
  std::string session_id;
  std::string publisher_session_id;              // left out when empty
  std::optional<PublisherType> subscriber_type;  // left out when absent
};
struct RestartIce {
  std::string session_id;
  std::optional<SessionDescription> session_description;  // left out when absent
};
struct Leave {};
struct ChangeStream {
  std::string session_id;
  ChangeStreamPublisher publisher;
};
struct SendCustomEvent {
  std::vector<std::string> target_user_ids;  // written also when empty
  CustomEventData data;
};
struct PauseStream {
  std::string session_id;
  std::string publisher_session_id;
};
struct ResumeStream {
  std::string session_id;
  std::string publisher_session_id;
};
struct MediaState {
  std::string session_id;
  MediaConfig media;
};
struct Pong {
  std::uint64_t time_stamp = 0;  // the "timeStamp" of the PING answered
};

}  // namespace req

using OrvoReqContent =
    std::variant<req::Join, req::Recover, req::IceCandidate, req::Publish, req::PublishOffer,
                 req::Unpublish, req::Subscribe, req::SubscribeAnswer, req::Unsubscribe,
                 req::RestartIce, req::Leave, req::ChangeStream, req::SendCustomEvent,
                 req::PauseStream, req::ResumeStream, req::MediaState, req::Pong>;

// The "event" tag of each kind, by its position in OrvoReqContent.
std::string_view request_tag(const OrvoReqContent& content);

struct OrvoReq {
  explicit OrvoReq(OrvoReqContent content, std::string room_token = {}, std::string user_id = {},
                   std::string txid = {})
      : content(std::move(content)),
        room_token(std::move(room_token)),
        user_id(std::move(user_id)),
        txid(std::move(txid)) {}

  OrvoReqContent content;
  // Filled by the request operation from the session and its counter just
  // before writing; whoever builds a request leaves them empty.
  std::string room_token;
  std::string user_id;
  std::string txid;

  std::string to_json() const;
  // The same, appended to `out`.
  void serialize(std::string& out) const;
};

}  // namespace orvo::data
