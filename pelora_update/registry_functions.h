// The updater's only ways into the registry and the file system. None of them
// reports a failure: reads give the empty text (or 0), failed writes leave the
// value as it was, and the walk over user hives skips what it cannot read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace pelora::updater {

using Hive = platform::registry::Hive;

// REG_SZ (or any type: it is not checked) as text, bounded by the stored
// length; empty when the key or value cannot be read.
std::string RegReadString(Hive hive, std::string_view key_path, std::string_view value_name);
// Creates the key when missing and stores the text with its terminator.
void RegWriteString(Hive hive, std::string_view key_path, std::string_view value_name,
                    std::string_view text);
void RegWriteDword(Hive hive, std::string_view key_path, std::string_view value_name,
                   std::uint32_t value);
// The 4-byte value queried directly; 0 when it cannot be read.
std::uint32_t RegReadDword(Hive hive, std::string_view key_path, std::string_view value_name);

// "1" when any subkey of HKEY_USERS holds "1" as `value_name` under
// `key_path`, else empty.
std::string FindValueInUserHives(std::string_view key_path, std::string_view value_name);
// Writes "0" wherever a subkey of HKEY_USERS holds a non-empty value there.
void ResetValueInUserHives(std::string_view key_path, std::string_view value_name);

// True when every character is a decimal digit; the empty text is true.
bool IsAllDigits(std::string_view text);

// "major.minor.build" of the running system.
std::string GetOsVersionString();

// Removes a file, or a folder with everything in it; symbolic links are
// removed, never followed. Failures are ignored.
void DeletePathRecursive(const std::filesystem::path& path);
// Size of a file below 4 GiB, 0xFFFFFFFF from 4 GiB on, 0 when unreadable.
std::uint32_t GetFileSize64(const std::filesystem::path& path);

}  // namespace pelora::updater
