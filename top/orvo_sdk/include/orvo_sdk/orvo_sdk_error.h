// Result codes of the SDK's interface and their fixed texts.
#pragma once

namespace velto {

enum class OrvoSDKErrorCode : int {
  Success = 0,
  ConferenceAlreadyJoined = 1,
  OperationInProgress = 2,
  ParametersChanged = 3,
  InvalidArgument = 4,
  InvalidState = 5,
  InvalidUtf8String = 6,
  FailedToInitializeLog = 7,
  ConferenceNotJoined = 8,
  UserNotFound = 9,
  MeetingIsClosed = 10,
  OperationNotPermitted = 11,
  OperationCancelled = 12,
  ConnectionFailed = 13,
  NetworkError = 14,
  RequestTimedOut = 15,
  UnknownProtocol = 16,
  FailedToCreatePeerConnection = 17,
  InvalidSdp = 18,
  InvalidSignalMessage = 19,
  NoSuchRoom = 20,
  AlreadyJoinedRoom = 21,
  CannotSubscribeNotExistPublisher = 22,
  ExpiredUserToken = 23,
  NoSuchSession = 24,
  NotAllowed = 25,
  RoomIsFullOfPublishers = 26,
  RoomIsFullOfUsers = 27,
  InvalidUserToken = 28,
  InvalidUserId = 29,
  NoSuchPublisherSession = 30,
  NoSuchUser = 31,
  RoomNotOpened = 32,
  UnhandledException = 33,
  FailedToAllocateRtcResourceForPublishing = 34,
  FailedToConnectRtcResource = 35,
  CheckWebRtcPeerConnectionState = 36,
  UnknownError = 37,
};

// A static text for every value; values outside 0..36 give "Unknown error".
const char* ErrorMessage(OrvoSDKErrorCode code);

}  // namespace velto
