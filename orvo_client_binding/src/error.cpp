/*
 * Turns the errors of the engine and its libraries into flat ErrorCodeRs codes, and gives the
 * binding's enum values printable names. from_client_error is the entry point for conference
 * tasks; its Orvo, Webrtc and WebrtcAsync kinds hand the error on to narrower converters, which
 * may in turn reach from_server_error or from_webrtc_error. Each converter logs the error's text
 * at info level before mapping it, so one failure can leave several conversion records. A kind
 * with no case of its own ends as ErrorCodeRs_Unknown.
 */
#include "orvo_client_binding/src/error.h"

#include <array>

#include "mlog/log.h"
#include "runner/runner_error.h"

namespace orvo_client_binding {
namespace {

// The table is indexed by code value: 0 is Ok, 7 is InvalidParameter and 40 is Unknown. Positions
// 22 to 39 hold the server codes, the same range that from_server_error produces.
constexpr std::array<std::string_view, 41> kCodeNames = {
    "Ok",
    "AlreadyInitialized",
    "ChangedEnv",
    "Uninitialized",
    "FailedToInitializeLog",
    "StringIsNull",
    "InvalidUTF8Str",
    "InvalidParameter",
    "InvalidConference",
    "NotJoined",
    "NotFindUser",
    "MeetingIsClosed",
    "UnpermittedOperation",
    "PeerConnectionNotFound",
    "CancelledOperation",
    "ConnectFailed",
    "NetworkError",
    "RequestTimeout",
    "UnknownProtocol",
    "CreatePcFailed",
    "InvalidSdp",
    "WebrtcInnerError",
    "ServerInvalidSignalMessage",
    "ServerNoSuchRoom",
    "ServerAlreadyJoinedRoom",
    "ServerCannotSubscribeNotExistPublisher",
    "ServerExpiredUserToken",
    "ServerNoSuchSession",
    "ServerNotAllowed",
    "ServerRoomIsFullOfPublishers",
    "ServerRoomIsFullOfUsers",
    "ServerInvalidUserToken",
    "ServerInvalidUserId",
    "ServerNoSuchPublisherSession",
    "ServerNoSuchUser",
    "ServerRoomNotOpened",
    "ServerUnhandledException",
    "ServerFailedToAllocateRtcResourceForPublishing",
    "ServerFailedToConnectRtcResource",
    "ServerCheckWebRtcPeerConnectionState",
    "Unknown",
};

// name_in reads the entry at position value, so OrvoOperation_Leave gets its name only if its
// value is 8.
constexpr std::array<std::string_view, 9> kOperationNames = {
    "OpenMic",    "CloseMic",    "OpenMyScreen", "CloseMyScreen", "ShowScreen",
    "HideScreen", "PauseScreen", "ResumeScreen", "Leave",
};

constexpr std::array<std::string_view, 7> kRemoteStateNames = {
    "Off", "RemotePaused", "On", "Connecting", "Disconnected", "Receiving", "Paused",
};

constexpr std::array<std::string_view, 5> kConnectStateNames = {
    "Closed", "Connecting", "Disconnected", "Connected", "Paused",
};

// Any value of N or above reads as "Unknown" instead of indexing past the array; for example, a
// connect state of 5 prints "Unknown".
template <std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, std::size_t value) {
  return value < N ? names[value] : std::string_view("Unknown");
}

void log_conversion(std::string_view prefix, const std::string& text) {
  MLOG_INFO(kErrorTarget, "{}{} to ErrorCodeRs", prefix, text);
}

}  // namespace

std::string_view code_name(ErrorCodeRs code) { return name_in(kCodeNames, code); }
std::string_view operation_name(OrvoOperation operation) {
  return name_in(kOperationNames, operation);
}
std::string_view remote_state_name(OrvoSdkRemoteDeviceState state) {
  return name_in(kRemoteStateNames, state);
}
std::string_view connect_state_name(OrvoSdkMediaConnectState state) {
  return name_in(kConnectStateNames, state);
}

// The subscriber kinds and Unknown collapse to 40, the two permission kinds to 12, and any runner
// error to 14, whatever it holds.
ErrorCodeRs from_client_error(orvo_client::OrvoClientError e) {
  using Kind = orvo_client::OrvoClientError::Kind;
  log_conversion("Convert OrvoClientError ", e.display());
  switch (e.kind()) {
    case Kind::SubscriberAlreadySubscribing:
    case Kind::SubscriberUnsubscribing:
    case Kind::Unknown:
      return ErrorCodeRs_Unknown;
    case Kind::PeerCameraNotPublishing:
    case Kind::Unpermitted:
      return ErrorCodeRs_UnpermittedOperation;
    case Kind::RunnerError: {
      // The inner runner error is taken out only to be logged; the code returned does not depend
      // on it.
      auto inner = std::get<runner::RunnerError>(e.value());
      MLOG_INFO(kErrorTarget, "Convert runner::Error {} to ErrorCodeRs", runner::display(inner));
      return ErrorCodeRs_CancelledOperation;
    }
    case Kind::OrvoError:
      return from_orvo_error(std::get<orvo::OrvoError>(e.value()));
    case Kind::WebrtcError:
      return from_webrtc_error(std::get<webrtc::WebrtcError>(e.value()));
    case Kind::WebrtcAsyncError:
      return from_webrtc_async_error(std::get<webrtc_async::WebrtcAsyncError>(e.value()));
    case Kind::PeerConnectionNotFound:
      return ErrorCodeRs_PeerConnectionNotFound;
    case Kind::NotFindUser:
      return ErrorCodeRs_NotFindUser;
    case Kind::MeetingIsClosed:
      return ErrorCodeRs_MeetingIsClosed;
  }
  return ErrorCodeRs_Unknown;
}

ErrorCodeRs from_orvo_error(orvo::OrvoError e) {
  using Kind = orvo::OrvoError::Kind;
  log_conversion("Convert OrvoError ", e.display());
  switch (e.kind()) {
    case Kind::ConnectFailed:
      return ErrorCodeRs_ConnectFailed;
    case Kind::NetworkError:
      return ErrorCodeRs_NetworkError;
    case Kind::RequestTimeout:
      return ErrorCodeRs_RequestTimeout;
    case Kind::CancelledOperation:
      return ErrorCodeRs_CancelledOperation;
    // AlreadyClosed is reported as NotJoined (9), not as a connection error.
    case Kind::AlreadyClosed:
      return ErrorCodeRs_NotJoined;
    case Kind::ServerError:
      return from_server_error(*e.server_error());
    case Kind::UnknownProtocol:
      return ErrorCodeRs_UnknownProtocol;
    // The duplicate sid is logged at warning level, then folds into 40 like the two no-active
    // kinds.
    case Kind::DuplicateSessionId:
      MLOG_WARN(kErrorTarget, "DuplicateSessionId {}",
                std::get<orvo::error::DuplicateSessionId>(e.value()).sid);
      return ErrorCodeRs_Unknown;
    case Kind::NoActivePublisher:
    case Kind::NoActiveSubscriber:
      return ErrorCodeRs_Unknown;
  }
  return ErrorCodeRs_Unknown;
}

ErrorCodeRs from_webrtc_error(webrtc::WebrtcError e) {
  using W = webrtc::WebrtcError;
  log_conversion("Convert WebrtcError ", e.display());
  switch (e.kind()) {
    case W::CreatePcFailed:
      return ErrorCodeRs_CreatePcFailed;
    // A bad parameter or string inside the library surfaces as the same 7 and 6 the binding
    // returns for its own argument checks.
    case W::InvalidParam:
      return ErrorCodeRs_InvalidParameter;
    case W::InvalidString:
      return ErrorCodeRs_InvalidUTF8Str;
    // Four internal-failure kinds share WebrtcInnerError (21); a bad description in either
    // direction gives InvalidSdp (20).
    case W::InvalidHandle:
    case W::InvalidInternalState:
    case W::UnknwonException:
    case W::UnknownWebrtcError:
      return ErrorCodeRs_WebrtcInnerError;
    case W::InvalidRemoteDescription:
    case W::InvalidLocalDescription:
      return ErrorCodeRs_InvalidSdp;
    case W::Unknown:
      return ErrorCodeRs_Unknown;
  }
  return ErrorCodeRs_Unknown;
}

ErrorCodeRs from_webrtc_async_error(webrtc_async::WebrtcAsyncError e) {
  log_conversion("Convert WebrtcAsyncError ", e.display());
  // An I/O failure is 40 without further inspection; otherwise the wrapped WebrtcError is
  // converted, which logs a second record.
  if (e.is_io()) return ErrorCodeRs_Unknown;
  return from_webrtc_error(e.webrtc());
}

ErrorCodeRs from_server_error(orvo::data::OrvoServerError e) {
  log_conversion("Convert OrvoServerError ", e.display_text());
  // Known kinds map by position: index 0 gives 22 (ServerInvalidSignalMessage) and index 3 gives
  // 25, so the server kinds' order must match codes 22 to 39.
  if (e.kind() == orvo::data::OrvoServerError::Kind::Unknown) return ErrorCodeRs_Unknown;
  return static_cast<ErrorCodeRs>(ErrorCodeRs_ServerInvalidSignalMessage + e.index());
}

}  // namespace orvo_client_binding
