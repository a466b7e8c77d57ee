// The service's registry reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace pelora::update_service {

namespace reg = pelora::platform::registry;

// The REG_SZ text of a value, up to its first NUL; the empty text when the
// key or value cannot be read. The value's type is not checked.
std::string ReadRegistryString(reg::Hive hive, std::string_view subkey, std::string_view value_name,
                               reg::Access extra_access);

// A REG_SZ read into a buffer of `max_chars` characters (terminator
// included): nullopt when the key or value is missing, and `too_long` set
// when the value does not fit.
std::optional<std::string> ReadBoundedString(reg::Hive hive, std::string_view subkey,
                                             std::string_view value_name, std::size_t max_chars,
                                             bool& too_long);

// HKEY_LOCAL_MACHINE for a system-level row, else HKEY_CURRENT_USER.
reg::Hive RowHive(bool system_level);

}  // namespace pelora::update_service
