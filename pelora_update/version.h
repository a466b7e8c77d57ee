// Browser versions: four decimal numbers separated by points.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pelora::updater {

using Version = std::array<int, 4>;

// Exactly four groups, each an optional '-' and digits fitting an int, with
// points between them and nothing else ("1.2.3.-1" is (1, 2, 3, -1));
// nullopt for any other text, which then takes no part in a comparison.
std::optional<Version> ParseVersion(std::string_view text);

}  // namespace pelora::updater
