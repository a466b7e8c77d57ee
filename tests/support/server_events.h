// The frames that the conference server sends unasked, as JSON texts for
// SignalServer::push: every server event the client reads, and the
// keep-alive PING. None carries a txid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/signal_room.h"

namespace pelora::tests::server_event {

struct Rect {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
};

std::string error(std::uint32_t code, std::string reason);
std::string room_close();
std::string kicked();
std::string client_joined(const Participant& client);
std::string client_left(std::string user_id, std::string label, std::string reason);
std::string publisher_joined(const Publication& p);
std::string publisher_left(const Publication& p);
// `media`: a MediaConfig as JSON.
std::string publisher_media_state(const Publication& p, std::string media);
std::string talking(const Talker& t);
std::string stop_talking(const Talker& t);
// CUSTOM_EVENT from `sender`: `data` is the CustomEventData as JSON.
std::string custom_event(std::string sender_user_id, std::string data);
// CUSTOM_EVENT with the SCREEN_SHARE data of a screen publication.
std::string screen_share(std::string sender_user_id, std::string publisher_id,
                         std::optional<Rect> rect);
std::string hangup(std::string user_id, std::string session_id, std::string reason,
                   bool retryable);
// The layers ("low", "mid", "high") of the client's own publication that
// have subscribers.
std::string publisher_simulcast_subscription(std::string session_id,
                                             std::vector<std::string> profiles,
                                             std::uint64_t timestamp = 1);
// The layer now sent on subscription `session_id` of publication `p`;
// `options`: SubscribeOptions as JSON.
std::string stream_updated(std::string session_id, const Publication& p, std::string options);
std::string subscribed(std::string session_id, std::string subscriber_type);
// The events the conference only logs (or not even that).
std::string room_open();
std::string media_receiving(std::string session_id);
std::string published(std::string session_id, std::string publisher_type);
std::string simulcast_stat(std::string session_id);
std::string role_changed(std::string user_id);
std::string ping(std::uint64_t time_stamp);

}  // namespace pelora::tests::server_event
