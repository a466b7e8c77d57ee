/*
 * Turns public error codes into text, and maps the core's numeric codes onto the public error
 * enum. Both are index lookups into fixed tables. Any index past a table's end falls back to
 * "Unknown error" for text and to UnknownError for core codes.
 */
#include "orvo_sdk/orvo_sdk_error.h"

#include "top/orvo_sdk/src/error_codes.h"

#include <array>

namespace velto {
namespace {

// Indexed by the numeric value of OrvoSDKErrorCode, so the order must follow the enum's values. A
// new code needs its text at the matching position.
constexpr std::array<const char*, 37> kTexts = {
    "Success",
    "Conference already joined",
    "Operation is in progress",
    "Parameters have changed",
    "Invalid argument",
    "Invalid state",
    "Invalid UTF-8 string",
    "Failed to initialize log",
    "Conference not joined",
    "User not found",
    "Meeting is closed",
    "Operation not permitted",
    "Operation cancelled",
    "Connection failed",
    "Network error",
    "Request timed out",
    "Unknown protocol",
    "Failed to create peer connection",
    "Invalid SDP",
    "Invalid signal message",
    "No such room",
    "Already joined room",
    "Cannot subscribe not exist publisher",
    "Expired user token",
    "No such session",
    "Not allowed",
    "Room is full of publishers",
    "Room is full of users",
    "Invalid user token",
    "Invalid user id",
    "No such publisher session",
    "No such user",
    "Room not opened",
    "Unhandled exception",
    "Failed to allocate rtc resource for publishing",
    "Failed to connect rtc resource",
    "Check web rtc peer connection state",
};

}  // namespace

const char* ErrorMessage(OrvoSDKErrorCode code) {
  const auto index = static_cast<unsigned>(code);
  // Example: code value 4 gives "Invalid argument"; any value of 37 or more gives "Unknown error".
  return index < kTexts.size() ? kTexts[index] : "Unknown error";
}

}  // namespace velto

namespace orvo_sdk {
namespace {

using enum velto::OrvoSDKErrorCode;

// Indexed by the core's code. Not one-to-one: AlreadyInitialized is success,
// StringIsNull and InvalidParameter are both InvalidArgument,
// Uninitialized, PeerConnectionNotFound and WebrtcInnerError are all
// InvalidState, and NotJoined is UnknownError.
constexpr std::array<velto::OrvoSDKErrorCode, 40> kFromCore = {
    Success,                     // 0 Ok
    Success,                     // 1 AlreadyInitialized
    ParametersChanged,           // 2 ChangedEnv
    InvalidState,                // 3 Uninitialized
    FailedToInitializeLog,       // 4
    InvalidArgument,             // 5 StringIsNull
    InvalidUtf8String,           // 6 InvalidUTF8Str
    InvalidArgument,             // 7 InvalidParameter
    ConferenceNotJoined,         // 8 InvalidConference
    UnknownError,                // 9 NotJoined
    UserNotFound,                // 10 NotFindUser
    MeetingIsClosed,             // 11
    OperationNotPermitted,       // 12 UnpermittedOperation
    InvalidState,                // 13 PeerConnectionNotFound
    OperationCancelled,          // 14 CancelledOperation
    ConnectionFailed,            // 15 ConnectFailed
    NetworkError,                // 16
    RequestTimedOut,             // 17 RequestTimeout
    UnknownProtocol,             // 18
    FailedToCreatePeerConnection,  // 19 CreatePcFailed
    InvalidSdp,                  // 20
    InvalidState,                // 21 WebrtcInnerError
    InvalidSignalMessage,        // 22 and on: the server's codes, in order
    NoSuchRoom,
    AlreadyJoinedRoom,
    CannotSubscribeNotExistPublisher,
    ExpiredUserToken,
    NoSuchSession,
    NotAllowed,
    RoomIsFullOfPublishers,
    RoomIsFullOfUsers,
    InvalidUserToken,
    InvalidUserId,
    NoSuchPublisherSession,
    NoSuchUser,
    RoomNotOpened,
    UnhandledException,
    FailedToAllocateRtcResourceForPublishing,
    FailedToConnectRtcResource,
    CheckWebRtcPeerConnectionState,  // 39
};

}  // namespace

velto::OrvoSDKErrorCode FromErrorCodeRs(std::uint32_t code) {
  // Example: core code 7 gives InvalidArgument, 22 gives InvalidSignalMessage, and 40 or more
  // gives UnknownError. The code is unsigned, so nothing can fall below the table.
  return code < kFromCore.size() ? kFromCore[code] : UnknownError;
}

}  // namespace orvo_sdk
