// The registry: hives of keys holding typed values, kept in one SQLite store
// under PELORA_PLATFORM_ROOT and shared by every process that opens it.
//
// Key and value names compare without regard to case and keep the case they
// were created with. Value data are raw bytes: REG_SZ holds whatever the
// writer stored (the UTF-16LE text with its terminator, see reg_sz.h), and a
// REG_DWORD four little-endian bytes. Every operation is one transaction, so a
// writer that dies half-way leaves the old value or the new one.
//
// Results are Win32 status codes (platform/process/win32_error.h), since the
// calling code compares them with those numbers.
//
// There is one registry view: the 32-bit and 64-bit view flags are accepted
// and name the same keys.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/win32_error.h"

namespace pelora::platform::registry {

using pelora::platform::Win32Error;
using namespace pelora::platform::win32_error;

enum class Hive { kLocalMachine, kCurrentUser, kUsers };

// Access rights of an open key.
using Access = std::uint32_t;
inline constexpr Access KEY_QUERY_VALUE = 0x0001;
inline constexpr Access KEY_SET_VALUE = 0x0002;
inline constexpr Access KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr Access KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr Access KEY_NOTIFY = 0x0010;
inline constexpr Access KEY_CREATE_LINK = 0x0020;
inline constexpr Access KEY_WOW64_64KEY = 0x0100;
inline constexpr Access KEY_WOW64_32KEY = 0x0200;
inline constexpr Access DELETE = 0x00010000;
inline constexpr Access READ_CONTROL = 0x00020000;
inline constexpr Access WRITE_DAC = 0x00040000;
inline constexpr Access WRITE_OWNER = 0x00080000;
inline constexpr Access KEY_READ =
    READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr Access KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr Access KEY_ALL_ACCESS = 0x000F003F;

// Value types.
using ValueType = std::uint32_t;
inline constexpr ValueType REG_NONE = 0;
inline constexpr ValueType REG_SZ = 1;
inline constexpr ValueType REG_EXPAND_SZ = 2;
inline constexpr ValueType REG_BINARY = 3;
inline constexpr ValueType REG_DWORD = 4;
inline constexpr ValueType REG_MULTI_SZ = 7;
inline constexpr ValueType REG_QWORD = 11;

// What CreateKey found.
enum class Disposition { kCreatedNewKey, kOpenedExistingKey };

// Longest key name component, in characters.
inline constexpr std::size_t kMaxKeyNameLength = 255;
// Longest value name, in characters.
inline constexpr std::size_t kMaxValueNameLength = 16383;
// Deepest key, in levels below its hive (HKEY_LOCAL_MACHINE, or the user's
// own HKEY_USERS\<SID>, which is HKEY_CURRENT_USER).
inline constexpr std::size_t kMaxKeyDepth = 512;

class Store;

// An open key, or a hive's root. A hive converts to its root key, so a hive
// can stand wherever a parent key is asked for. A key deleted while open
// answers ERROR_KEY_DELETED.
class Key {
 public:
  Key() = default;
  Key(Hive hive);  // NOLINT: the predefined root handles are used this way
  Key(const Key&) = default;
  Key& operator=(const Key&) = default;
  Key(Key&&) noexcept = default;
  Key& operator=(Key&&) noexcept = default;
  ~Key() = default;

  bool is_open() const { return root_ || id_ != 0; }
  void Close();

  friend struct KeyAccess;  // the operations' view of the handle

 private:
  bool root_ = false;
  Hive hive_ = Hive::kLocalMachine;
  std::int64_t id_ = 0;
  Access access_ = 0;
  // Writable by a process that is not elevated: HKEY_CURRENT_USER and the
  // user's own subkey of HKEY_USERS.
  bool user_owned_ = false;
  std::shared_ptr<Store> store_;
};

// Opens `subkey` (components separated by "\", "" for `parent` itself) of
// `parent`. ERROR_FILE_NOT_FOUND when it does not exist; ERROR_ACCESS_DENIED
// when write rights are asked under HKEY_LOCAL_MACHINE or another user's
// HKEY_USERS subkey by a process that is not elevated; ERROR_BAD_PATHNAME for
// an empty component (a leading, doubled or trailing "\").
Win32Error OpenKey(const Key& parent, std::string_view subkey, Access access, Key& result);

// Opens `subkey`, creating it and every missing key above it. `disposition`
// may be null. Creating needs the same rights as writing. A key that would
// lie deeper than kMaxKeyDepth is not created (ERROR_INVALID_PARAMETER), and
// nothing of the path is.
Win32Error CreateKey(const Key& parent, std::string_view subkey, Access access, Key& result,
                     Disposition* disposition = nullptr);

// The buffer protocol of a value query. `type` and `data` may be null; with
// `data` null `*size` receives the value's size. When `*size` is smaller
// than the value, `*size` receives the size needed and the result is
// ERROR_MORE_DATA; otherwise the data are copied and `*size` is their size.
// `size` may be null only when `data` is. "" names the key's default value.
Win32Error QueryValue(const Key& key, std::string_view name, ValueType* type, std::uint8_t* data,
                      std::uint32_t* size);

// The whole value at once.
Win32Error GetValue(const Key& key, std::string_view name, ValueType& type,
                    std::vector<std::uint8_t>& data);

// Writes the value (creating or replacing it) in one transaction.
Win32Error SetValue(const Key& key, std::string_view name, ValueType type,
                    std::span<const std::uint8_t> data);

Win32Error DeleteValue(const Key& key, std::string_view name);

// Deletes `subkey` of `parent` with its values. A key that still has
// subkeys is not deleted (ERROR_ACCESS_DENIED), as on Windows.
Win32Error DeleteKey(const Key& parent, std::string_view subkey);

// Deletes `subkey` with everything below it; "" deletes what lies below
// `parent` and keeps `parent`.
Win32Error DeleteTree(const Key& parent, std::string_view subkey);

// The index-th subkey name in case-insensitive name order, or
// ERROR_NO_MORE_ITEMS past the last one.
Win32Error EnumKey(const Key& key, std::uint32_t index, std::string& name);

struct ValueEntry {
  std::string name;
  ValueType type = REG_NONE;
  std::vector<std::uint8_t> data;
};

// The index-th value in case-insensitive name order, or ERROR_NO_MORE_ITEMS.
Win32Error EnumValue(const Key& key, std::uint32_t index, ValueEntry& entry);

struct KeyInfo {
  std::uint32_t subkeys = 0;
  std::uint32_t max_subkey_length = 0;  // characters
  std::uint32_t values = 0;
  std::uint32_t max_value_name_length = 0;  // characters
  std::uint32_t max_value_length = 0;       // bytes
};

Win32Error QueryInfoKey(const Key& key, KeyInfo& info);

// "HKEY_LOCAL_MACHINE" / "HKLM" and the other hive names, in either case, to
// the hive; false for any other text.
bool ParseHiveName(std::string_view text, Hive& hive);
std::string_view HiveName(Hive hive);

}  // namespace pelora::platform::registry
