#include "pelora_update/version.h"

#include <charconv>

namespace pelora::updater {

std::optional<Version> ParseVersion(std::string_view text) {
  Version version{};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < version.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    // No blank and no '+'; a '-' must be followed by digits, as from_chars wants.
    if (at == end || !((*at >= '0' && *at <= '9') || *at == '-')) return std::nullopt;
    const auto [next, ec] = std::from_chars(at, end, version[i]);
    if (ec != std::errc{}) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  return version;
}

}  // namespace pelora::updater
