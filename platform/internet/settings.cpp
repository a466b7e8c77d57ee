/*
 * Turns the text of the settings file into a Settings value, and reads that file from the platform
 * root. Each line loses everything from '#', its first word picks the setting and the trimmed rest
 * is parsed; unknown keys and values that fail to parse are dropped, leaving the defaults or an
 * earlier line's value in place.
 */
#include "platform/internet/settings.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelora::platform::internet {
namespace {

// Strips blanks and carriage returns from both ends, so a file with CRLF endings parses like one
// with LF; an all-blank view gives an empty one.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Splits off the first blank-separated word.
std::string_view take_word(std::string_view& rest) {
  rest = trim(rest);
  const auto end = rest.find_first_of(" \t");
  std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : trim(rest.substr(end));
  return word;
}

bool parse_ms(std::string_view text, std::chrono::milliseconds& out) {
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text, overflow and values of 0 or less fail and leave out unchanged, so "-3" keeps
  // the 60000 ms default.
  if (ec != std::errc{} || ptr != text.data() + text.size() || value <= 0) return false;
  out = std::chrono::milliseconds(value);
  return true;
}

// "127.0.0.1:8443" or "[::1]:8443"
bool split_address(std::string_view text, Settings::ConnectTo& out) {
  // The last colon splits, so "[::1]:5" keeps "[::1]" as the address before its brackets come off;
  // the port is checked for digits only, not for range.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string_view address = text.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  out.address = address;
  out.port = text.substr(colon + 1);
  return out.port.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

Settings Settings::parse(std::string_view text) {
  Settings settings;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // A comment-only line such as "# test" becomes empty, its key is empty and matches no setting.
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    const std::string_view key = take_word(line);
    if (key == "ca-file") {
      settings.ca_file = trim(line);
    } else if (key == "connect") {
      ConnectTo entry;
      entry.host = take_word(line);
      // "connect broken" has no address word, so split_address gets empty text and the entry is
      // dropped; kept entries stay in file order.
      if (!entry.host.empty() && split_address(take_word(line), entry)) {
        settings.connect_to.push_back(std::move(entry));
      }
    } else if (key == "connect-timeout-ms") {
      parse_ms(trim(line), settings.connect_timeout);
    } else if (key == "receive-timeout-ms") {
      parse_ms(trim(line), settings.receive_timeout);
    }
  }
  return settings;
}

Settings Settings::load() {
  const char* root = std::getenv("PELORA_PLATFORM_ROOT");
  // An unset or empty variable gives the defaults without touching the disk.
  if (root == nullptr || *root == '\0') return {};
  std::ifstream in(std::filesystem::path(root) / kSettingsFileName, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

}  // namespace pelora::platform::internet
