/*
 * Maps the numeric code of a server Error to a named kind and its texts. from_code searches kNamed
 * for the code and stores the matching row's position as the Kind; a code with no row becomes
 * Unknown and keeps the code and the server's message. display_text and fmt_debug look the same
 * row up again through index(), so the order of kNamed must match OrvoServerError::Kind. Named
 * kinds drop the message; only Unknown keeps it for display and debug output.
 */
#include "orvo/data/server_error.h"

#include <array>

#include "orvo/debug/debug_text.h"

namespace orvo::data {

namespace {

// One row per named kind: the wire code, the name used in debug output and the text shown to
// users.
struct Named {
  std::uint32_t code;
  std::string_view name;
  std::string_view text;
};

// In the order of OrvoServerError::Kind.
constexpr std::array<Named, 18> kNamed{{
    {4000, "InvalidSignalMessage", "4000 Invalid Signal Message"},
    {4001, "NoSuchRoom", "4001 No Such Room"},
    {4002, "AlreadyJoinedRoom", "4002 Already Joined Room"},
    {4003, "CannotSubscribeNotExistPublisher", "4003 Cannot Subscribe Not Exist Publisher"},
    {4004, "ExpiredUserToken", "4004 Expired User Token"},
    {4005, "NoSuchSession", "4005 No Such Session"},
    {4006, "NotAllowed", "4006 Not Allowed"},
    {4007, "RoomIsFullOfPublishers", "4007 Room Is Full Of Publishers"},
    {4008, "RoomIsFullOfUsers", "4008 Room Is Full Of Users"},
    {4009, "InvalidUserToken", "4009 Invalid User Token"},
    {4010, "InvalidUserId", "4010 Invalid User Id"},
    {4012, "NoSuchPublisherSession", "4012 No Such Publisher Session"},
    {4013, "NoSuchUser", "4013 No Such User"},
    {4014, "RoomNotOpened", "4014 Room Not Opened"},
    {5000, "UnhandledException", "5000 Unhandled Exception"},
    {5001, "FailedToAllocateRtcResourceForPublishing",
     "5001 Failed To Allocate RTC Resource For Publishing"},
    {5002, "FailedToConnectRtcResource", "5002 Failed To Connect RTC Resource"},
    {5003, "CheckWebRtcPeerConnectionState", "5003 Check WebRTC Peer Connection State"},
}};

}  // namespace

// Linear search over the 18 rows. For example, 4012 matches row 11 and gives the Kind at position
// 11 with an empty message. 6000 matches nothing and gives Unknown, keeping the message.
OrvoServerError OrvoServerError::from_code(std::uint32_t code, std::string message) {
  // Equality only: the codes form no ranges (4011 has no name).
  for (std::size_t i = 0; i < kNamed.size(); ++i)
    if (kNamed[i].code == code) return OrvoServerError(static_cast<Kind>(i), code, {});
  return OrvoServerError(Kind::Unknown, code, std::move(message));
}

// For Unknown, code 6000 with message "x" gives "Unknown Error 6000 x". An empty message leaves a
// trailing space.
std::string OrvoServerError::display_text() const {
  if (kind_ != Kind::Unknown) return std::string(kNamed[index()].text);
  return "Unknown Error " + std::to_string(code_) + " " + message_;
}

// A named kind prints only its name. Unknown prints a debug record named "Unknown" with its code
// and message.
void OrvoServerError::fmt_debug(std::string& out) const {
  if (kind_ != Kind::Unknown) {
    out += kNamed[index()].name;
    return;
  }
  debug::Record r(out, "Unknown");
  r.field("code", code_);
  r.field("message", message_);
}

}  // namespace orvo::data
