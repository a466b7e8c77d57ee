// Credentials never reach a log line: wherever a frame or request is shown,
// the values of its "userToken" and "roomToken" members are replaced.
#pragma once

#include <string>
#include <string_view>

namespace orvo::debug {

// What a masked credential shows instead of its value.
inline constexpr std::string_view kMask = "***";

// The frame text with the string value of every "userToken" and "roomToken"
// member, at any depth, replaced by kMask. Works on the text alone, so a
// frame that is not valid JSON (or is cut short) is masked too; keys
// written with escapes are recognised. Everything else is kept byte for
// byte.
std::string mask_tokens(std::string_view frame);

}  // namespace orvo::debug
