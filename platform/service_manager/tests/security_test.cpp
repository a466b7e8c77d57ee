/*
 * Tests the access-list helpers: SetEntriesInAcl merging explicit entries into an existing list,
 * GrantedRights combining allow and deny entries over a set of SIDs, and the check that trustees
 * are well-formed SID text.
 */
#include "platform/service_manager/security.h"

#include <gtest/gtest.h>

namespace pelora::platform::service_manager {
namespace {

TEST(Security, SetAccessReplacesTheTrusteesEntries) {
  const std::vector<AccessEntry> old{{true, 0xF01FF, kSidLocalSystem},
                                     {true, 0x0004, kSidAuthenticatedUsers},
                                     {false, 0x0020, kSidAuthenticatedUsers}};
  // kSet drops every earlier entry for that trustee, allow and deny alike, and adds one allow
  // entry, while other trustees keep their entries.
  const ExplicitAccess set{0x0010 | READ_CONTROL, AccessMode::kSet, kSidAuthenticatedUsers};
  std::vector<AccessEntry> merged;
  ASSERT_EQ(SetEntriesInAcl({&set, 1}, old, merged), ERROR_SUCCESS);
  EXPECT_EQ(merged,
            (std::vector<AccessEntry>{{true, 0xF01FF, kSidLocalSystem},
                                      {true, 0x0010 | READ_CONTROL, kSidAuthenticatedUsers}}));
  const ExplicitAccess deny{0x0010, AccessMode::kDeny, kSidEveryone};
  // The input and output lists may be the same vector, and the new deny entry goes first.
  ASSERT_EQ(SetEntriesInAcl({&deny, 1}, merged, merged), ERROR_SUCCESS);
  EXPECT_FALSE(merged.front().allow);
  const std::vector<std::string> user{kSidEveryone, kSidAuthenticatedUsers};
  // Everyone is denied 0x10, so only READ_CONTROL survives from the 0x10 | READ_CONTROL grant.
  EXPECT_EQ(GrantedRights(merged, user), READ_CONTROL);
}

TEST(Security, TrusteesMustBeSids) {
  // Names, empty text, missing or empty parts, non-digits and a lower-case "s" each fail with
  // ERROR_INVALID_PARAMETER.
  for (const char* bad :
       {"Authenticated Users", "", "S-1-", "S-1-5-", "S-1-5--11", "S-1-5-x", "s-1-5-11"}) {
    const ExplicitAccess entry{0x10, AccessMode::kSet, bad};
    std::vector<AccessEntry> merged;
    EXPECT_EQ(SetEntriesInAcl({&entry, 1}, {}, merged), ERROR_INVALID_PARAMETER) << bad;
  }
  EXPECT_TRUE(IsSidText("S-1-5-21-1-2-3-1001"));
  EXPECT_TRUE(IsSidText(kSidAuthenticatedUsers));
}

}  // namespace
}  // namespace pelora::platform::service_manager
