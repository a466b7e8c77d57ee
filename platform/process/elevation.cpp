/*
 * Reports elevation and a user SID from environment overrides when they are set and non-empty, and
 * otherwise from the effective user id, with root counting as elevated.
 */
#include "platform/process/elevation.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace pelora::platform {

bool IsElevated() {
  if (const char* value = std::getenv(kElevatedVariable); value != nullptr && *value != '\0') {
    // Any non-empty value other than "0" counts as elevated.
    return std::string_view(value) != "0";
  }
  return geteuid() == 0;
}

std::string CurrentUserSid() {
  if (const char* value = std::getenv(kUserSidVariable); value != nullptr && *value != '\0') {
    return value;
  }
  if (IsElevated()) return kLocalSystemSid;
  return "S-1-5-21-0-0-0-" + std::to_string(geteuid());
}

}  // namespace pelora::platform
