/*
 * Checks SID text, merges explicit access entries into an access list, and computes the rights a
 * list grants to a set of SIDs. SetEntriesInAcl validates every trustee before changing anything,
 * so a bad SID leaves new_acl untouched. GrantedRights evaluates such lists, and a denied right is
 * removed whatever the order of the entries.
 */
#include "platform/service_manager/security.h"

#include <algorithm>

namespace pelora::platform::service_manager {
namespace {

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Accepts "S-1-" followed by one to sixteen dash-separated runs of digits. For example,
// "S-1-5-32-544" gives the parts 5, 32 and 544, a count of 3. An empty run, as in "S-1-5--1" or a
// trailing dash, fails IsDigits.
bool IsSidText(std::string_view text) {
  if (!text.starts_with("S-1-")) return false;
  text.remove_prefix(4);
  int parts = 0;
  while (true) {
    const std::size_t dash = text.find('-');
    if (!IsDigits(text.substr(0, dash))) return false;
    ++parts;
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  return parts >= 1 && parts <= 16;  // the authority and up to 15 sub-authorities
}

Win32Error SetEntriesInAcl(std::span<const ExplicitAccess> entries,
                           const std::vector<AccessEntry>& old_acl,
                           std::vector<AccessEntry>& new_acl) {
  for (const auto& entry : entries) {
    if (!IsSidText(entry.trustee_sid)) return ERROR_INVALID_PARAMETER;
  }
  // Entries are applied in order to a copy, so a later entry for the same trustee sees the effect
  // of earlier ones. For example, SET followed by DENY keeps the SET's allow entry and adds a deny
  // entry.
  std::vector<AccessEntry> merged = old_acl;
  for (const auto& entry : entries) {
    if (entry.mode == AccessMode::kSet || entry.mode == AccessMode::kRevoke) {
      std::erase_if(merged, [&](const AccessEntry& e) { return e.sid == entry.trustee_sid; });
    }
    if (entry.mode == AccessMode::kSet || entry.mode == AccessMode::kGrant) {
      merged.push_back({true, entry.permissions, entry.trustee_sid});
    } else if (entry.mode == AccessMode::kDeny) {
      merged.insert(merged.begin(), {false, entry.permissions, entry.trustee_sid});
    }
  }
  // Denying entries come first, as in a list in canonical order.
  std::stable_partition(merged.begin(), merged.end(),
                        [](const AccessEntry& e) { return !e.allow; });
  new_acl = std::move(merged);
  return ERROR_SUCCESS;
}

// Only entries whose SID is among the caller's are counted. A denied bit removes that right even
// if another entry allows it: allowed 0x7 with denied 0x2 gives 0x5.
std::uint32_t GrantedRights(const std::vector<AccessEntry>& acl,
                            std::span<const std::string> sids) {
  std::uint32_t allowed = 0;
  std::uint32_t denied = 0;
  for (const auto& entry : acl) {
    if (std::find(sids.begin(), sids.end(), entry.sid) == sids.end()) continue;
    (entry.allow ? allowed : denied) |= entry.mask;
  }
  return allowed & ~denied;
}

}  // namespace pelora::platform::service_manager
