// The request every round trip sends: a SEND_CUSTOM_EVENT (which the local
// server acknowledges with the request's txid) from one fixed session.
#pragma once

#include <string>

#include "orvo/data/request.h"

namespace signalling_bench {

inline constexpr const char* kRoomToken = "bench-room-token";
inline constexpr const char* kUserId = "u1";
inline constexpr const char* kUserToken = "bench-user-token";

orvo::data::OrvoReq custom_event_request();
// Its text as our client sends it, stamped with the session and a txid of
// typical length.
std::string custom_event_frame();
// The JOIN that opens the session (txid "0"): the local server answers
// nothing else on a connection that has not joined.
std::string join_frame();

}  // namespace signalling_bench
