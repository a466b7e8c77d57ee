/*
 * Reads REG_SZ values as text for the service. Both readers pass the raw bytes to reg::SzText,
 * which ends the text at the first NUL. An unreadable key or value comes back as empty text or as
 * nullopt.
 */
#include "pelora_update_service/registry_read.h"

#include <vector>

#include "platform/registry/reg_sz.h"

namespace pelora::update_service {

std::string ReadRegistryString(reg::Hive hive, std::string_view subkey, std::string_view value_name,
                               reg::Access extra_access) {
  const reg::Access access = reg::KEY_QUERY_VALUE | extra_access;
  reg::Key key;
  if (reg::OpenKey(hive, subkey, access, key) != reg::ERROR_SUCCESS) return {};
  std::uint32_t size = 0;
  if (reg::QueryValue(key, value_name, nullptr, nullptr, &size) != reg::ERROR_SUCCESS) return {};
  key.Close();
  // Twice the reported size, zero-filled; a read that fails leaves it empty.
  std::vector<std::uint8_t> buffer(std::size_t{size} * 2 + 2, 0);
  // The key is reopened for the read. If that open or the read fails, the buffer stays all zeros
  // and the result is empty. Example: a reported size of 10 bytes gives a 22-byte buffer of which
  // at most 10 bytes are read, so the text always ends in zeros.
  if (reg::OpenKey(hive, subkey, access, key) == reg::ERROR_SUCCESS) {
    std::uint32_t read = size;
    if (reg::QueryValue(key, value_name, nullptr, buffer.data(), &read) != reg::ERROR_SUCCESS) {
      std::fill(buffer.begin(), buffer.end(), 0);
    }
  }
  return reg::SzText(buffer);
}

std::optional<std::string> ReadBoundedString(reg::Hive hive, std::string_view subkey,
                                             std::string_view value_name, std::size_t max_chars,
                                             bool& too_long) {
  too_long = false;
  reg::Key key;
  if (reg::OpenKey(hive, subkey, reg::KEY_QUERY_VALUE, key) != reg::ERROR_SUCCESS)
    return std::nullopt;
  // max_chars counts UTF-16 units of two bytes each. Example: max_chars 4 gives 8 bytes. Three
  // characters and a terminator fit, while four characters without a terminator fill the buffer
  // and count as too long.
  std::vector<std::uint8_t> buffer(max_chars * 2, 0);
  auto size = static_cast<std::uint32_t>(buffer.size());
  const auto result = reg::QueryValue(key, value_name, nullptr, buffer.data(), &size);
  if (result == reg::ERROR_MORE_DATA) {
    too_long = true;
    return std::nullopt;
  }
  if (result != reg::ERROR_SUCCESS) return std::nullopt;
  std::string text = reg::SzText(std::span(buffer.data(), size));
  // A value that fills the buffer without a terminator does not fit either.
  if (reg::Utf16Length(text) >= max_chars) {
    too_long = true;
    return std::nullopt;
  }
  return text;
}

reg::Hive RowHive(bool system_level) {
  return system_level ? reg::Hive::kLocalMachine : reg::Hive::kCurrentUser;
}

}  // namespace pelora::update_service
