// OrvoClientError: the one error of the conference engine, its senders and
// receivers. Twelve variants in a fixed order (the flat interface maps each
// to a result code); the errors of the layers below are carried unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "orvo/session/error.h"
#include "platform/compat/expected.h"
#include "runner/runner_error.h"
#include "webrtc/webrtc_error.h"
#include "webrtc_async/webrtc_async_error.h"

namespace orvo_client {

namespace client_error {
struct SubscriberAlreadySubscribing {};
struct SubscriberUnsubscribing {};
struct PeerCameraNotPublishing {};
struct PeerConnectionNotFound {};
struct NotFindUser {
  std::string user_id;
};
struct MeetingIsClosed {};
struct Unpermitted {
  std::string reason;
};
struct Unknown {};
}  // namespace client_error

class OrvoClientError {
 public:
  enum class Kind : std::uint8_t {
    SubscriberAlreadySubscribing,
    SubscriberUnsubscribing,
    PeerCameraNotPublishing,
    RunnerError,
    OrvoError,
    WebrtcError,
    WebrtcAsyncError,
    PeerConnectionNotFound,
    NotFindUser,
    MeetingIsClosed,
    Unpermitted,
    Unknown,
  };
  using Value =
      std::variant<client_error::SubscriberAlreadySubscribing, client_error::SubscriberUnsubscribing,
                   client_error::PeerCameraNotPublishing, runner::RunnerError, orvo::OrvoError,
                   webrtc::WebrtcError, webrtc_async::WebrtcAsyncError,
                   client_error::PeerConnectionNotFound, client_error::NotFindUser,
                   client_error::MeetingIsClosed, client_error::Unpermitted, client_error::Unknown>;

  // Every variant converts into the error that holds it; the lower layers'
  // errors are wrapped as they are (a WebrtcAsyncError stays one even when
  // it carries a WebrtcError).
  OrvoClientError(client_error::SubscriberAlreadySubscribing v) : value_(v) {}  // NOLINT
  OrvoClientError(client_error::SubscriberUnsubscribing v) : value_(v) {}       // NOLINT
  OrvoClientError(client_error::PeerCameraNotPublishing v) : value_(v) {}       // NOLINT
  OrvoClientError(runner::RunnerError e) : value_(e) {}                        // NOLINT
  OrvoClientError(orvo::OrvoError e) : value_(std::move(e)) {}                 // NOLINT
  OrvoClientError(webrtc::WebrtcError e) : value_(std::move(e)) {}             // NOLINT
  OrvoClientError(webrtc_async::WebrtcAsyncError e) : value_(std::move(e)) {}  // NOLINT
  OrvoClientError(client_error::PeerConnectionNotFound v) : value_(v) {}       // NOLINT
  OrvoClientError(client_error::NotFindUser v) : value_(std::move(v)) {}       // NOLINT
  OrvoClientError(client_error::MeetingIsClosed v) : value_(v) {}              // NOLINT
  OrvoClientError(client_error::Unpermitted v) : value_(std::move(v)) {}       // NOLINT
  OrvoClientError(client_error::Unknown v) : value_(v) {}                      // NOLINT

  static OrvoClientError not_find_user(std::string user_id) {
    return client_error::NotFindUser{std::move(user_id)};
  }
  static OrvoClientError unpermitted(std::string reason) {
    return client_error::Unpermitted{std::move(reason)};
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  // The signalling error inside, for the OrvoError variant only.
  const orvo::OrvoError* orvo_error() const { return std::get_if<orvo::OrvoError>(&value_); }

  // The rule every owner applies to a failure of its own work: a signalling
  // connection that is lost or cannot be made (ConnectFailed, NetworkError)
  // waits for the conference's recovery; anything else ends the work.
  bool is_connection_failure() const {
    auto* e = orvo_error();
    return e && e->is_connection_failure();
  }

  // "Cannot find user " + id, "Unpermitted " + reason, the wrapped error's
  // own text, or the variant's fixed text.
  std::string display() const;
  // The variant's name, with its payload's debug form in parentheses.
  std::string debug() const;

 private:
  Value value_;
};

template <class T>
using ClientResult = pelora::expected<T, OrvoClientError>;

}  // namespace orvo_client
