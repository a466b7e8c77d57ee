#include "bench/signalling_round_trip/request_frame.h"

namespace signalling_bench {

orvo::data::OrvoReq custom_event_request() {
  return orvo::data::OrvoReq{orvo::data::req::SendCustomEvent{
      {}, orvo::data::CustomEventData{orvo::data::CustomEventData::Reconnected{}}}};
}

std::string custom_event_frame() {
  auto request = custom_event_request();
  request.room_token = kRoomToken;
  request.user_id = kUserId;
  // A fixed six-digit txid gives every frame the same text.
  request.txid = "100000";
  return request.to_json();
}

std::string join_frame() {
  orvo::data::OrvoReq request{orvo::data::req::Join{kUserToken, "{}"}};
  request.room_token = kRoomToken;
  request.user_id = kUserId;
  request.txid = "0";
  return request.to_json();
}

}  // namespace signalling_bench
