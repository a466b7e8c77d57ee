// The debug texts of the reply records, the shared records inside them, the
// ids and the enumerations, as log records show them:
//
//   Left(Left { user_id: UserId("u1") })
//
// Field names are the records' own snake_case names, in declaration order.
// The room token of Unsubscribed shows as the mask: a debug text never
// carries a credential.
#pragma once

#include <string>

#include "orvo/data/comm.h"
#include "orvo/data/id.h"
#include "orvo/data/resp.h"
#include "orvo/data/server_error.h"
#include "orvo/debug/debug_text.h"

namespace orvo::data {

void fmt_debug(std::string& out, const UserId& v);
void fmt_debug(std::string& out, const PublisherId& v);
void fmt_debug(std::string& out, PublisherType v);  // Normal, Audio, Screen
void fmt_debug(std::string& out, SdpType v);        // Offer, Answer
void fmt_debug(std::string& out, ClientStatus v);   // Joined, Wait
void fmt_debug(std::string& out, const Mute& v);
void fmt_debug(std::string& out, const MediaConfig& v);
void fmt_debug(std::string& out, const SimulcastOption& v);
void fmt_debug(std::string& out, const Enable& v);
void fmt_debug(std::string& out, const PublishOptions& v);
void fmt_debug(std::string& out, const SessionDescription& v);
void fmt_debug(std::string& out, const Publisher& v);
void fmt_debug(std::string& out, const TalkingPublisher& v);
void fmt_debug(std::string& out, const JoinedClient& v);
void fmt_debug(std::string& out, const Rule& v);
void fmt_debug(std::string& out, const RecoveredSession& v);
void fmt_debug(std::string& out, const Joined& v);
void fmt_debug(std::string& out, const Recovered& v);
void fmt_debug(std::string& out, const PublishAck& v);
void fmt_debug(std::string& out, const PublishAnswer& v);
void fmt_debug(std::string& out, const Unpublished& v);
void fmt_debug(std::string& out, const SubscribeOffer& v);
void fmt_debug(std::string& out, const SubscribeUpdated& v);
void fmt_debug(std::string& out, const SubscribeUpdating& v);
void fmt_debug(std::string& out, const Left& v);
void fmt_debug(std::string& out, const Unsubscribed& v);
void fmt_debug(std::string& out, const StreamPaused& v);
void fmt_debug(std::string& out, const StreamResumed& v);
void fmt_debug(std::string& out, const CustomEventAck& v);
void fmt_debug(std::string& out, const MediaStateAck& v);
void fmt_debug(std::string& out, const Error& v);
// The variant's name around its record: "Left(Left { ... })"; the two
// variants without one alone: "Disconnected", "SUCCESS".
void fmt_debug(std::string& out, const OrvoRespContent& v);

}  // namespace orvo::data
