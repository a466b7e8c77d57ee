/*
 * Turns an OrvoClientError into text in two forms. display gives a readable sentence and debug
 * gives the variant's name, followed by its payload's debug form in parentheses when there is one.
 * Both forms visit the error's variant with a local functor. debug also looks up the name by the
 * variant's index, so the name table must list names in the variant's declaration order. Wrapped
 * errors from the lower layers supply their own display and debug text.
 */
#include "orvo_client/client_error.h"

#include <array>
#include <string_view>

#include "orvo/debug/debug_text.h"

namespace orvo_client {
namespace {

// The table is sized by the variant's alternative count and read only by index, so each name must
// sit at its alternative's position. For example, index 8 must be "NotFindUser" and index 11
// "Unknown".
constexpr std::array<std::string_view, std::variant_size_v<OrvoClientError::Value>> kNames{
    "SubscriberAlreadySubscribing", "SubscriberUnsubscribing", "PeerCameraNotPublishing",
    "RunnerError",                  "OrvoError",               "WebrtcError",
    "WebrtcAsyncError",             "PeerConnectionNotFound",  "NotFindUser",
    "MeetingIsClosed",              "Unpermitted",             "Unknown"};

// Renders a payload string through the shared debug formatter, so user ids and reasons match the
// look of other debug output.
std::string quoted(std::string_view text) {
  std::string out;
  orvo::debug::fmt_debug(out, text);
  return out;
}

// std::visit needs an overload for every alternative, so adding a new variant means adding its
// text here.
struct Display {
  std::string operator()(client_error::SubscriberAlreadySubscribing) const {
    return "Subscriber is already subscribing";
  }
  std::string operator()(client_error::SubscriberUnsubscribing) const {
    return "Subscriber is unsubscribing";
  }
  std::string operator()(client_error::PeerCameraNotPublishing) const {
    return "Peer's camera is not publishing";
  }
  std::string operator()(runner::RunnerError e) const { return std::string(runner::display(e)); }
  std::string operator()(const orvo::OrvoError& e) const { return e.display(); }
  std::string operator()(const webrtc::WebrtcError& e) const { return e.display(); }
  std::string operator()(const webrtc_async::WebrtcAsyncError& e) const { return e.display(); }
  std::string operator()(client_error::PeerConnectionNotFound) const {
    return "PeerConnection not found";
  }
  std::string operator()(const client_error::NotFindUser& e) const {
    // For example, NotFindUser{"bob"} displays as "Cannot find user bob".
    return "Cannot find user " + e.user_id;
  }
  std::string operator()(client_error::MeetingIsClosed) const { return "Meeting is closed"; }
  std::string operator()(const client_error::Unpermitted& e) const {
    return "Unpermitted " + e.reason;
  }
  std::string operator()(client_error::Unknown) const { return "Unknown"; }
};

// The payload's debug form, empty for a variant without one.
struct Payload {
  // Catches the unit alternatives. For the payload types, the exact-match non-template overloads
  // below win over this template, so only unit variants get an empty payload.
  template <class Unit>
  std::string operator()(const Unit&) const {
    return {};
  }
  std::string operator()(runner::RunnerError e) const { return std::string(runner::debug(e)); }
  std::string operator()(const orvo::OrvoError& e) const { return e.debug(); }
  std::string operator()(const webrtc::WebrtcError& e) const { return e.debug(); }
  std::string operator()(const webrtc_async::WebrtcAsyncError& e) const { return e.debug(); }
  std::string operator()(const client_error::NotFindUser& e) const { return quoted(e.user_id); }
  std::string operator()(const client_error::Unpermitted& e) const { return quoted(e.reason); }
};

}  // namespace

std::string OrvoClientError::display() const { return std::visit(Display{}, value_); }

std::string OrvoClientError::debug() const {
  // For example, NotFindUser{"bob"} gives "NotFindUser(" plus the debug form of "bob" plus ")",
  // while MeetingIsClosed gives just "MeetingIsClosed".
  std::string out(kNames[value_.index()]);
  auto payload = std::visit(Payload{}, value_);
  // Every variant with a payload gives a non-empty debug form for it.
  if (!payload.empty()) out += "(" + payload + ")";
  return out;
}

}  // namespace orvo_client
