// The server's coded refusal of a request: one of eighteen named codes, or
// Unknown with the number and the reason the server sent. The order of the
// named codes is a contract: the flat interface maps each by its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::data {

class OrvoServerError {
 public:
  enum class Kind : std::uint8_t {
    InvalidSignalMessage,                      // 4000
    NoSuchRoom,                                // 4001
    AlreadyJoinedRoom,                         // 4002
    CannotSubscribeNotExistPublisher,          // 4003
    ExpiredUserToken,                          // 4004
    NoSuchSession,                             // 4005
    NotAllowed,                                // 4006
    RoomIsFullOfPublishers,                    // 4007
    RoomIsFullOfUsers,                         // 4008
    InvalidUserToken,                          // 4009
    InvalidUserId,                             // 4010 (there is no 4011)
    NoSuchPublisherSession,                    // 4012
    NoSuchUser,                                // 4013
    RoomNotOpened,                             // 4014
    UnhandledException,                        // 5000
    FailedToAllocateRtcResourceForPublishing,  // 5001
    FailedToConnectRtcResource,                // 5002
    CheckWebRtcPeerConnectionState,            // 5003
    Unknown,                                   // any other code
  };

  // The named kind for the eighteen codes, the message dropped; any other
  // code keeps both as Unknown. Never fails.
  static OrvoServerError from_code(std::uint32_t code, std::string message);

  Kind kind() const { return kind_; }
  // The position in the table above (0 to 17, 18 for Unknown).
  std::size_t index() const { return static_cast<std::size_t>(kind_); }
  // The number the server sent (for a named kind, the kind's own code).
  std::uint32_t code() const { return code_; }
  // The server's reason; only Unknown keeps one.
  const std::string& message() const { return message_; }

  // "4001 No Such Room"; "Unknown Error <code> <message>".
  std::string display_text() const;
  // The kind's name; "Unknown { code: 4011, message: \"x\" }".
  void fmt_debug(std::string& out) const;

  friend bool operator==(const OrvoServerError&, const OrvoServerError&) = default;

 private:
  OrvoServerError(Kind kind, std::uint32_t code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}

  Kind kind_;
  std::uint32_t code_;
  std::string message_;
};

// For debug texts that hold a server error (orvo/debug/debug_text.h).
inline void fmt_debug(std::string& out, const OrvoServerError& e) { e.fmt_debug(out); }

}  // namespace orvo::data
