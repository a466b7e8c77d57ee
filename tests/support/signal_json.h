// The JSON forms of the room's records, shared by the room and the server
// events (test support only; nlohmann's ordered form keeps member order).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "tests/support/signal_room.h"

namespace pelora::tests {

using Json = nlohmann::ordered_json;

// `text` read as JSON; an empty object when it is not.
Json parse_or_empty(std::string_view text);
// {"event":tag} followed by `members`' members.
Json tagged(std::string_view tag, const Json& members = Json::object());

Json publisher_json(const Publication& p);
// The four members of PUBLISHER_LEFT's "publisher".
Json publisher_left_json(const Publication& p);
Json client_json(const Participant& c);
Json talker_json(const Talker& t);

}  // namespace pelora::tests
