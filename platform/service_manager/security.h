// Access lists of services: entries that allow or deny rights to a trustee
// named by its SID, and the merge of explicit entries into a list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/process/win32_error.h"

namespace pelora::platform::service_manager {

using pelora::platform::Win32Error;

// Standard rights.
inline constexpr std::uint32_t DELETE = 0x00010000;
inline constexpr std::uint32_t READ_CONTROL = 0x00020000;
inline constexpr std::uint32_t WRITE_DAC = 0x00040000;
inline constexpr std::uint32_t WRITE_OWNER = 0x00080000;

// Well-known trustees.
inline constexpr const char* kSidLocalSystem = "S-1-5-18";
inline constexpr const char* kSidAdministrators = "S-1-5-32-544";
inline constexpr const char* kSidAuthenticatedUsers = "S-1-5-11";
inline constexpr const char* kSidInteractiveUsers = "S-1-5-4";
inline constexpr const char* kSidServiceLogon = "S-1-5-6";
inline constexpr const char* kSidEveryone = "S-1-1-0";

struct AccessEntry {
  bool allow = true;
  std::uint32_t mask = 0;
  std::string sid;
  friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

struct SecurityDescriptor {
  static constexpr std::uint32_t kRevision = 1;  // SECURITY_DESCRIPTOR_REVISION
  std::uint32_t revision = kRevision;
  bool dacl_present = false;
  bool dacl_defaulted = false;
  std::vector<AccessEntry> dacl;
};

enum class AccessMode { kGrant, kSet, kDeny, kRevoke };  // GRANT_ACCESS, SET_ACCESS, ...

struct ExplicitAccess {
  std::uint32_t permissions = 0;
  AccessMode mode = AccessMode::kSet;
  std::string trustee_sid;  // trustees are named by SID, never by a display name
};

// Merges `entries` into `old_acl` as SetEntriesInAcl does: SET_ACCESS and
// REVOKE_ACCESS drop the trustee's old entries, SET and GRANT then add an
// allowing entry, DENY a denying one, placed before the allowing entries.
// ERROR_INVALID_PARAMETER for an entry without a well-formed SID.
Win32Error SetEntriesInAcl(std::span<const ExplicitAccess> entries,
                           const std::vector<AccessEntry>& old_acl,
                           std::vector<AccessEntry>& new_acl);

// Whether the text is a SID in "S-1-<authority>-<sub>..." form.
bool IsSidText(std::string_view text);

// The rights `acl` grants a caller with these SIDs: the allowing entries'
// rights without those that a denying entry names.
std::uint32_t GrantedRights(const std::vector<AccessEntry>& acl, std::span<const std::string> sids);

}  // namespace pelora::platform::service_manager
