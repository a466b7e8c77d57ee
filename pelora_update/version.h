// Browser versions: four decimal numbers separated by points.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pelora::updater {

using Version = std::array<int, 4>;

// Exactly four groups of digits, each fitting an int, and nothing else;
// nullopt for any other text, so that a malformed version is never compared.
std::optional<Version> ParseVersion(std::string_view text);

}  // namespace pelora::updater
