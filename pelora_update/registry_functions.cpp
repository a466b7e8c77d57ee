/*
 * Implements the registry and file helpers over the platform registry layer and POSIX calls. Every
 * registry access opens its key in the 32-bit view: reads ask only for read access, and writes ask
 * for full access and create the key when needed. Each function turns a failure into an empty
 * text, a zero or no change, so callers never see an error. The two user-hive functions share one
 * walk over the users hive, which hands each readable profile name to a callback. The file helpers
 * stand apart: one removes a tree and ignores errors, the other reads a size through an opened
 * descriptor.
 */
#include "pelora_update/registry_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/registry/reg_sz.h"

namespace pelora::updater {
namespace reg = platform::registry;

namespace {

// Both programs are 32-bit and open their keys in the 32-bit view.
constexpr reg::Access kRead = reg::KEY_READ | reg::KEY_WOW64_32KEY;
constexpr reg::Access kWrite = reg::KEY_ALL_ACCESS | reg::KEY_WOW64_32KEY;

// Calls `visit` with each subkey name of the users hive in enumeration order. If the hive cannot
// be opened or its subkey count cannot be read, nothing is visited. A name that fails to
// enumerate, or is longer than 260 UTF-16 units, is skipped and the walk goes on.
template <class Visit>
void ForEachUserHive(Visit visit) {
  reg::Key users;
  if (reg::OpenKey(Hive::kUsers, "", kRead, users) != reg::ERROR_SUCCESS) return;
  reg::KeyInfo info;
  if (reg::QueryInfoKey(users, info) != reg::ERROR_SUCCESS) return;
  for (std::uint32_t i = 0; i < info.subkeys; ++i) {
    std::string name;
    if (reg::EnumKey(users, i, name) != reg::ERROR_SUCCESS || reg::Utf16Length(name) > 260) {
      continue;
    }
    visit(name);
  }
}

}  // namespace

// Queries twice: first with no buffer, to learn the stored size in bytes, then into a buffer of
// exactly that size.
std::string RegReadString(Hive hive, std::string_view key_path, std::string_view value_name) {
  reg::Key key;
  if (reg::OpenKey(hive, key_path, kRead, key) != reg::ERROR_SUCCESS) return {};
  std::uint32_t size = 0;
  if (reg::QueryValue(key, value_name, nullptr, nullptr, &size) != reg::ERROR_SUCCESS) return {};
  std::vector<std::uint8_t> data(size);
  if (reg::QueryValue(key, value_name, nullptr, data.data(), &size) != reg::ERROR_SUCCESS) {
    return {};
  }
  // The second query may report fewer bytes than the first. The buffer is cut to that count and
  // never grown, so only the bytes the query reported reach SzText.
  data.resize(std::min<std::size_t>(size, data.size()));
  return reg::SzText(data);
}

void RegWriteString(Hive hive, std::string_view key_path, std::string_view value_name,
                    std::string_view text) {
  reg::Key key;
  // Opens the key or creates it; if that fails, nothing is written.
  if (reg::CreateKey(hive, key_path, kWrite, key) != reg::ERROR_SUCCESS) return;
  reg::SetValue(key, value_name, reg::REG_SZ, reg::SzBytes(text));
}

void RegWriteDword(Hive hive, std::string_view key_path, std::string_view value_name,
                   std::uint32_t value) {
  reg::Key key;
  if (reg::CreateKey(hive, key_path, kWrite, key) != reg::ERROR_SUCCESS) return;
  reg::SetValue(key, value_name, reg::REG_DWORD, reg::DwordBytes(value));
}

std::uint32_t RegReadDword(Hive hive, std::string_view key_path, std::string_view value_name) {
  reg::Key key;
  if (reg::OpenKey(hive, key_path, kRead, key) != reg::ERROR_SUCCESS) return 0;
  std::uint8_t bytes[4] = {};
  std::uint32_t size = sizeof bytes;
  if (reg::QueryValue(key, value_name, nullptr, bytes, &size) != reg::ERROR_SUCCESS) return 0;
  // The bytes are put together little-endian, so a stored 01 00 00 00 reads as 1. A value shorter
  // than four bytes leaves the missing high bytes at zero.
  return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) |
         (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
}

// The walk has no early exit, so once one profile gives "1", the `found.empty()` test skips the
// reads for the rest. Only the exact text "1" counts; "01" or "true" do not.
std::string FindValueInUserHives(std::string_view key_path, std::string_view value_name) {
  std::string found;
  ForEachUserHive([&](const std::string& profile) {
    if (found.empty() &&
        RegReadString(Hive::kUsers, profile + "\\" + std::string(key_path), value_name) == "1") {
      found = "1";
    }
  });
  return found;
}

// A profile whose value is missing or empty is not touched, so no value is created where none was
// stored.
void ResetValueInUserHives(std::string_view key_path, std::string_view value_name) {
  ForEachUserHive([&](const std::string& profile) {
    const std::string path = profile + "\\" + std::string(key_path);
    if (!RegReadString(Hive::kUsers, path, value_name).empty()) {
      RegWriteString(Hive::kUsers, path, value_name, "0");
    }
  });
}

bool IsAllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string GetOsVersionString() {
  unsigned parts[3] = {0, 0, 0};
  utsname name{};
  if (::uname(&name) == 0) {
    // "6.1.0-18-amd64" -> 6, 1, 0
    const char* at = name.release;
    const char* end = at + std::char_traits<char>::length(at);
    for (unsigned& part : parts) {
      const auto [next, ec] = std::from_chars(at, end, part);
      // The break comes after the part is stored. So "5.15" gives 5.15.0, and a part that does not
      // start with a digit stays 0, along with every part after it.
      if (ec != std::errc{} || next == end || *next != '.') {
        break;
      }
      at = next + 1;
    }
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

void DeletePathRecursive(const std::filesystem::path& path) {
  std::error_code ec;
  // remove_all removes links themselves and never descends through them.
  std::filesystem::remove_all(path, ec);
}

// The size comes from the opened descriptor, and only regular files count. A folder, a device or a
// failed open all give 0.
std::uint32_t GetFileSize64(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!ok) return 0;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Sizes from 4 GiB up saturate instead of wrapping: a 5 GiB file gives 0xFFFFFFFF, not 1 GiB.
  return size >= 0x100000000ull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

}  // namespace pelora::updater
