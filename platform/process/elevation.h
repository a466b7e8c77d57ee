// Who the process runs as. Elevation is effective user 0; tests and tools
// override it with PELORA_PLATFORM_ELEVATED=1 or =0 so that both sides can be
// exercised without changing users.
#pragma once

#include <string>

namespace pelora::platform {

inline constexpr const char* kElevatedVariable = "PELORA_PLATFORM_ELEVATED";
inline constexpr const char* kUserSidVariable = "PELORA_PLATFORM_USER_SID";

// Well-known SIDs.
inline constexpr const char* kLocalSystemSid = "S-1-5-18";
inline constexpr const char* kAuthenticatedUsersSid = "S-1-5-11";

// The token's elevation flag.
bool IsElevated();

// The SID of the user the process runs as: PELORA_PLATFORM_USER_SID when set;
// otherwise LocalSystem when elevated, else a per-uid user SID
// ("S-1-5-21-0-0-0-<uid>"). HKEY_CURRENT_USER is this user's subkey of
// HKEY_USERS.
std::string CurrentUserSid();

}  // namespace pelora::platform
