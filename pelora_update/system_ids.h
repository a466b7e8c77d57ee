// What the updater asks of the system besides the registry: random numbers,
// new GUIDs and the local address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelora::updater {

// Four random bytes from the system's generator; nullopt when it has none.
std::optional<std::uint32_t> RandomUint32();
// A new random GUID in registry text form: 38 characters, braces, upper case.
std::string NewGuidText();
// The machine's IPv4 address in dotted form (the first configured one that
// is not a loopback address, else a loopback one); empty when there is none.
std::string LocalIpv4Address();

}  // namespace pelora::updater
