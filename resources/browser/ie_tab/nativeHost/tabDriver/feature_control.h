// The engine's feature-control values for this program, under both hives.
#pragma once

#include <cstdint>

namespace pelora::tab_driver {

inline constexpr char kFeatureValueName[] = "LegacyTabDriver.exe";

// Writes the engine feature defaults; keys that cannot be written are skipped.
void ApplyFeatureControlDefaults();
// FEATURE_BROWSER_EMULATION, the value exactly as given.
void WriteEmulationVersion(std::uint32_t version);

}  // namespace pelora::tab_driver
