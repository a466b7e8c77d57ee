// Masks secrets in a log message before it is written anywhere: the values
// of the JSON members "userToken", "roomToken", "password", "enrollmentToken"
// and "dmToken", the value of an "Enrollment-Token" header, and ICE passwords
// of session descriptions ("a=ice-pwd:" lines).
#pragma once

#include <string>
#include <string_view>

namespace mlog {

inline constexpr std::string_view kMasked = "***";

std::string mask_secrets(std::string_view message);

}  // namespace mlog
