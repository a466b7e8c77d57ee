// reg: shows and changes the registry store, in the syntax of the Windows
// tool for the forms it offers:
//   reg query KeyName [/v ValueName | /ve] [/s]
//   reg add KeyName [/v ValueName | /ve] [/t Type] [/d Data] [/f]
//   reg delete KeyName [/v ValueName | /ve | /va] [/f]
// KeyName is ROOT\SubKey with ROOT one of HKLM, HKCU, HKU (or the long
// names). Exits 0 on success and 1 on any error, a missing key or value
// included.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/registry/reg_sz.h"
#include "platform/registry/registry.h"

namespace {

namespace reg = pelora::platform::registry;

// Exit code for every failure, a missing key or value included.
constexpr int kFailure = 1;
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";

// Messages go to standard output. The return value lets callers write "return Fail(...)".
int Fail(const std::string& message) {
  std::printf("%s\n", message.c_str());
  return kFailure;
}

// Three codes get their own text. Any other code is printed with its number, e.g. 1015 gives
// "ERROR: The operation failed (1015).".
int FailWith(reg::Win32Error e) {
  if (e == reg::ERROR_FILE_NOT_FOUND) return Fail(kNotFound);
  if (e == reg::ERROR_ACCESS_DENIED) return Fail("ERROR: Access is denied.");
  if (e == reg::ERROR_INVALID_PARAMETER) return Fail("ERROR: The parameter is incorrect.");
  return Fail("ERROR: The operation failed (" + std::to_string(e) + ").");
}

// The unsigned char cast keeps toupper defined for bytes above 127. Used for case-insensitive
// operations, switches, type names and value names.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct KeyName {
  reg::Hive hive;
  std::string subkey;
  std::string shown;  // as printed: the long hive name and the subkey
};

// Splits at the first backslash. The part before it must be a hive name ParseHiveName accepts.
// Text without a backslash names the hive itself with an empty subkey.
std::optional<KeyName> ParseKeyName(const std::string& text) {
  const std::size_t slash = text.find('\\');
  KeyName name{};
  if (!reg::ParseHiveName(text.substr(0, slash), name.hive)) return std::nullopt;
  name.subkey = slash == std::string::npos ? "" : text.substr(slash + 1);
  while (name.subkey.ends_with('\\')) name.subkey.pop_back();
  // Trailing backslashes were stripped above, so "HKCU\Software\" and "HKCU\Software" give the
  // same subkey and printed name.
  name.shown =
      std::string(reg::HiveName(name.hive)) + (name.subkey.empty() ? "" : "\\" + name.subkey);
  return name;
}

struct Options {
  // nullopt means neither /v nor /ve was given; an empty string means the default value.
  std::optional<std::string> value;  // /v, or "" for /ve
  std::optional<std::string> type;
  std::optional<std::string> data;
  std::set<std::string> flags;  // S, F, VA
};

// args[1] is the operation and args[2] the key name, so switches start at index 3. A switch may
// begin with '/' or '-' in any case ("-ve" gives "VE"). A bare word yields the name "", which no
// allowed set contains, so it is a syntax error. V, T and D consume the next argument. A repeated
// switch keeps its last value, and /ve after /v clears the name.
std::optional<Options> ParseOptions(const std::vector<std::string>& args,
                                    const std::set<std::string>& allowed) {
  Options o;
  for (std::size_t i = 3; i < args.size(); ++i) {
    const std::string name = args[i].size() > 1 && (args[i][0] == '/' || args[i][0] == '-')
                                 ? Upper(args[i].substr(1))
                                 : "";
    if (!allowed.count(name)) {
      Fail("ERROR: Invalid syntax.\nType \"REG " + Upper(args[1]) + " /?\" for usage.");
      return std::nullopt;
    }
    const bool takes_value = name == "V" || name == "T" || name == "D";
    if (takes_value && i + 1 >= args.size()) {
      Fail("ERROR: Invalid syntax.\nType \"REG " + Upper(args[1]) + " /?\" for usage.");
      return std::nullopt;
    }
    if (name == "V") {
      o.value = args[++i];
    } else if (name == "VE") {
      o.value = "";
    } else if (name == "T") {
      o.type = Upper(args[++i]);
    } else if (name == "D") {
      o.data = args[++i];
    } else {
      o.flags.insert(name);
    }
  }
  return o;
}

// One table serves both directions: TypeName prints from it and Add parses /t against it.
const std::vector<std::pair<reg::ValueType, std::string>>& TypeNames() {
  static const std::vector<std::pair<reg::ValueType, std::string>> names{
      {reg::REG_NONE, "REG_NONE"},           {reg::REG_SZ, "REG_SZ"},
      {reg::REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {reg::REG_BINARY, "REG_BINARY"},
      {reg::REG_DWORD, "REG_DWORD"},         {reg::REG_MULTI_SZ, "REG_MULTI_SZ"},
      {reg::REG_QWORD, "REG_QWORD"}};
  return names;
}

std::string TypeName(reg::ValueType type) {
  for (const auto& [t, name] : TypeNames()) {
    if (t == type) return name;
  }
  return "0x" + std::to_string(type);
}

// Two uppercase digits per byte with no separators: {0x0A, 0xFF} gives "0AFF", and no bytes give
// "".
std::string Hex(const std::vector<std::uint8_t>& data) {
  std::string out;
  char byte[3];
  for (const auto b : data) {
    std::snprintf(byte, sizeof byte, "%02X", b);
    out += byte;
  }
  return out;
}

// Renders value data as reg prints it. Any type not handled below, and DWORD or QWORD data of the
// wrong size, falls through to Hex.
std::string Shown(const reg::ValueEntry& v) {
  switch (v.type) {
    case reg::REG_SZ:
    case reg::REG_EXPAND_SZ:
      return reg::SzText(v.data);
    case reg::REG_MULTI_SZ: {
      std::string out;
      std::size_t at = 0;
      // Walks the UTF-16 items: each advances the offset by (units + 1) × 2 bytes, e.g. "ab" moves
      // 6 bytes. The walk stops at an empty item or when fewer than two bytes remain. Items are
      // joined with the two characters \0, the same syntax Encode accepts.
      while (at + 1 < v.data.size()) {
        const std::string item = reg::SzText(std::span(v.data).subspan(at));
        if (item.empty()) break;
        out += (out.empty() ? "" : "\\0") + item;
        at += (reg::Utf16Length(item) + 1) * 2;
      }
      return out;
    }
    case reg::REG_DWORD:
      if (const auto d = reg::DwordValue(v.data)) {
        char t[16];
        // Lowercase hex without padding: 10 prints as "0xa".
        std::snprintf(t, sizeof t, "0x%" PRIx32, *d);
        return t;
      }
      break;
    case reg::REG_QWORD:
      if (v.data.size() == 8) {
        std::uint64_t q = 0;
        // Little-endian: byte 0 is least significant, so bytes 01 00 00 00 00 00 00 00 give 0x1.
        for (int i = 7; i >= 0; --i) q = (q << 8) | v.data[i];
        char t[24];
        std::snprintf(t, sizeof t, "0x%" PRIx64, q);
        return t;
      }
      break;
  }
  return Hex(v.data);
}

// Four-space-separated columns; the unnamed default value prints as "(Default)".
void PrintValue(const reg::ValueEntry& v) {
  std::printf("    %s    %s    %s\n", v.name.empty() ? "(Default)" : v.name.c_str(),
              TypeName(v.type).c_str(), Shown(v).c_str());
}

// Values then subkeys of one key; with `recurse` the subkeys in full, each
// before the next sibling. The walk keeps its place on the heap, not the stack.
void PrintKey(const reg::Key& top, const std::string& top_shown, bool recurse) {
  // One open key on the walk: its printed path and the index of the next subkey to enumerate.
  struct Place {
    reg::Key key;
    std::string shown;
    std::uint32_t next_subkey = 0;
  };
  std::vector<Place> path;
  // Prints a key's header and all its values before any subkey, then puts the key on top of the
  // walk.
  const auto enter = [&](reg::Key key, std::string shown) {
    std::printf("%s\n", shown.c_str());
    reg::ValueEntry v;
    for (std::uint32_t i = 0; reg::EnumValue(key, i, v) == reg::ERROR_SUCCESS; ++i) PrintValue(v);
    std::printf("\n");
    path.push_back({std::move(key), std::move(shown)});
  };
  enter(top, top_shown);
  std::string name;
  while (!path.empty()) {
    // `at` must not be used after enter runs, because the push_back in enter can move the
    // elements.
    Place& at = path.back();
    // The index advances even when enumeration fails. A failure marks the end of that key's
    // subkeys, and the key is dropped.
    if (reg::EnumKey(at.key, at.next_subkey++, name) != reg::ERROR_SUCCESS) {
      path.pop_back();
      continue;
    }
    // Without /s only the direct subkeys' paths are listed, under the top key's values.
    if (!recurse) {
      std::printf("%s\\%s\n", at.shown.c_str(), name.c_str());
      continue;
    }
    reg::Key child;
    // A subkey that cannot be opened is skipped without a message.
    if (reg::OpenKey(at.key, name, reg::KEY_READ, child) == reg::ERROR_SUCCESS)
      enter(std::move(child), at.shown + "\\" + name);
  }
}

// Only an answer starting with y or Y agrees. An empty line or end of input counts as no.
bool Confirm(const std::string& question) {
  std::printf("%s", question.c_str());
  std::fflush(stdout);
  std::string answer;
  std::getline(std::cin, answer);
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

int Query(const KeyName& name, const Options& o) {
  reg::Key key;
  if (const auto e = reg::OpenKey(name.hive, name.subkey, reg::KEY_READ, key);
      e != reg::ERROR_SUCCESS) {
    return FailWith(e);
  }
  // With /v or /ve only that value is printed, under the key's path.
  if (o.value) {
    reg::ValueEntry v;
    v.name = *o.value;
    if (const auto e = reg::GetValue(key, v.name, v.type, v.data); e != reg::ERROR_SUCCESS) {
      return FailWith(e);
    }
    // Shown with the spelling it was stored with.
    reg::ValueEntry stored;
    // The lookup ignores case, so the stored name is found again by enumeration. "/v version"
    // prints as "Version" if it was stored that way.
    for (std::uint32_t i = 0; reg::EnumValue(key, i, stored) == reg::ERROR_SUCCESS; ++i) {
      if (Upper(stored.name) == Upper(v.name)) v.name = stored.name;
    }
    std::printf("\n%s\n", name.shown.c_str());
    PrintValue(v);
    std::printf("\n");
    return 0;
  }
  std::printf("\n");
  // Otherwise the whole key is listed, recursively with /s.
  PrintKey(key, name.shown, o.flags.count("S") > 0);
  return 0;
}

std::optional<std::vector<std::uint8_t>> Encode(reg::ValueType type, const std::string& data) {
  switch (type) {
    case reg::REG_SZ:
    case reg::REG_EXPAND_SZ:
      return reg::SzBytes(data);
    case reg::REG_MULTI_SZ: {
      std::vector<std::uint8_t> bytes;
      std::size_t start = 0;
      // Items are separated by the two characters \0: "a\0b" gives items "a" and "b", each encoded
      // by SzBytes, followed by two final zero bytes. Empty data gives just those two bytes. With
      // no further separator, the count passed is npos, meaning the rest of the text.
      while (start <= data.size() && !data.empty()) {
        const std::size_t end = data.find("\\0", start);
        const auto item =
            reg::SzBytes(data.substr(start, end == std::string::npos ? end : end - start));
        bytes.insert(bytes.end(), item.begin(), item.end());
        if (end == std::string::npos) break;
        start = end + 2;
      }
      bytes.push_back(0);
      bytes.push_back(0);
      return bytes;
    }
    case reg::REG_DWORD:
    case reg::REG_QWORD: {
      if (data.empty()) return std::nullopt;
      char* end = nullptr;
      errno = 0;
      // Base 0 accepts decimal, 0x hex and leading-0 octal: "0x10" and "16" both give 16, while
      // "010" gives 8.
      const unsigned long long n = std::strtoull(data.c_str(), &end, 0);
      // Rejects out-of-range input (ERANGE), trailing text, a leading minus that strtoull would
      // wrap, and DWORD values above 0xFFFFFFFF.
      if (errno != 0 || *end != '\0' || data[0] == '-' ||
          (type == reg::REG_DWORD && n > UINT32_MAX)) {
        return std::nullopt;
      }
      std::vector<std::uint8_t> bytes(type == reg::REG_DWORD ? 4 : 8);
      // Stored little-endian: 258 as a DWORD gives 02 01 00 00.
      for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
      return bytes;
    }
    case reg::REG_BINARY:
    case reg::REG_NONE: {
      // Pairs of hex digits become bytes, so an odd count or a non-hex character is a syntax
      // error. An empty string gives no bytes.
      if (data.size() % 2 != 0 ||
          data.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
      }
      std::vector<std::uint8_t> bytes;
      for (std::size_t i = 0; i < data.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(data.substr(i, 2), nullptr, 16)));
      }
      return bytes;
    }
  }
  return std::nullopt;
}

// The type defaults to REG_SZ, and /t must match a table name after uppercasing. Data is encoded
// before the key is created, so bad input leaves the store unchanged. With /t REG_DWORD and no /d,
// the empty data fails to encode.
int Add(const KeyName& name, const Options& o) {
  reg::ValueType type = reg::REG_SZ;
  if (o.type) {
    bool known = false;
    for (const auto& [t, n] : TypeNames()) {
      if (n == *o.type) type = t, known = true;
    }
    if (!known) return Fail("ERROR: Invalid syntax.\nType \"REG ADD /?\" for usage.");
  }
  const auto bytes = Encode(type, o.data.value_or(""));
  if (!bytes) return Fail("ERROR: Invalid syntax.\nType \"REG ADD /?\" for usage.");
  reg::Key key;
  if (const auto e = reg::CreateKey(name.hive, name.subkey, reg::KEY_ALL_ACCESS, key);
      e != reg::ERROR_SUCCESS) {
    return FailWith(e);
  }
  // Without /v or /ve, only the key is created.
  if (o.value) {
    std::uint32_t size = 0;
    // The size-only query just tests whether the value exists. Without /f an existing value needs
    // a yes, and a no exits with code 1.
    if (!o.flags.count("F") &&
        reg::QueryValue(key, *o.value, nullptr, nullptr, &size) == reg::ERROR_SUCCESS &&
        !Confirm("Value " + (o.value->empty() ? std::string("(Default)") : *o.value) +
                 " exists, overwrite(Yes/No)? ")) {
      return Fail("The operation was canceled by the user.");
    }
    if (const auto e = reg::SetValue(key, *o.value, type, *bytes); e != reg::ERROR_SUCCESS)
      return FailWith(e);
  }
  std::printf("The operation completed successfully.\n");
  return 0;
}

int Delete(const KeyName& name, const Options& o) {
  const bool force = o.flags.count("F") > 0;
  // Deletes values, either the one named by /v or /ve or every value with /va, and keeps the key.
  if (o.value || o.flags.count("VA")) {
    reg::Key key;
    if (const auto e = reg::OpenKey(name.hive, name.subkey, reg::KEY_ALL_ACCESS, key);
        e != reg::ERROR_SUCCESS) {
      return FailWith(e);
    }
    std::vector<std::string> names;
    if (o.value) {
      std::uint32_t size = 0;
      // A missing value is reported as not found before any question is asked.
      if (const auto e = reg::QueryValue(key, *o.value, nullptr, nullptr, &size);
          e != reg::ERROR_SUCCESS) {
        return FailWith(e);
      }
      names.push_back(*o.value);
    } else {
      reg::ValueEntry v;
      // Names are collected first, since deleting during enumeration would shift the indices.
      for (std::uint32_t i = 0; reg::EnumValue(key, i, v) == reg::ERROR_SUCCESS; ++i)
        names.push_back(v.name);
    }
    const std::string what =
        o.value ? "the registry value " + (o.value->empty() ? "(Default)" : *o.value)
                : "all values under the registry key " + name.shown;
    // Declining ends quietly with exit code 0.
    if (!force && !Confirm("Delete " + what + " (Yes/No)? ")) return 0;
    for (const auto& n : names) {
      if (const auto e = reg::DeleteValue(key, n); e != reg::ERROR_SUCCESS) return FailWith(e);
    }
  } else {
    // An empty subkey would mean the whole hive, which is refused.
    if (name.subkey.empty())
      return Fail("ERROR: Invalid key name.\nType \"REG DELETE /?\" for usage.");
    reg::Key key;
    // Opened only to report a missing key before the confirmation question.
    if (const auto e = reg::OpenKey(name.hive, name.subkey, reg::KEY_READ, key);
        e != reg::ERROR_SUCCESS) {
      return FailWith(e);
    }
    if (!force && !Confirm("Permanently delete the registry key " + name.shown + " (Yes/No)? "))
      return 0;
    // DeleteTree takes the hive and subkey, not the opened key.
    if (const auto e = reg::DeleteTree(name.hive, name.subkey); e != reg::ERROR_SUCCESS)
      return FailWith(e);
  }
  std::printf("The operation completed successfully.\n");
  return 0;
}

}  // namespace

// The key name is checked before the operation, so "reg foo badkey" reports an invalid key name.
// Each operation accepts its own set of switches, e.g. /s only with query.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 3) return Fail("ERROR: Invalid syntax.\nType \"REG /?\" for usage.");
  const std::string operation = Upper(args[1]);
  const auto name = ParseKeyName(args[2]);
  if (!name) return Fail("ERROR: Invalid key name.\nType \"REG " + operation + " /?\" for usage.");
  if (operation == "QUERY") {
    const auto o = ParseOptions(args, {"V", "VE", "S"});
    return o ? Query(*name, *o) : kFailure;
  }
  if (operation == "ADD") {
    const auto o = ParseOptions(args, {"V", "VE", "T", "D", "F"});
    return o ? Add(*name, *o) : kFailure;
  }
  if (operation == "DELETE") {
    const auto o = ParseOptions(args, {"V", "VE", "VA", "F"});
    return o ? Delete(*name, *o) : kFailure;
  }
  return Fail("ERROR: Invalid syntax.\nType \"REG /?\" for usage.");
}
