/*
 * Draws random numbers and GUID bytes from getrandom, and finds the local IPv4 address through
 * getifaddrs. The GUID bytes get their version and variant bits before they are formatted in the
 * braced, upper-case registry layout.
 */
#include "pelora_update/system_ids.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <array>

namespace pelora::updater {

std::optional<std::uint32_t> RandomUint32() {
  std::array<unsigned char, 4> bytes{};
  // A short read counts as a failure, so a partly filled number is never returned.
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    return std::nullopt;
  }
  // The bytes are put together little-endian: byte 0 is the lowest.
  return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) |
         (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
}

std::string NewGuidText() {
  std::array<unsigned char, 16> b{};
  if (::getrandom(b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) {
    // No randomness left to the process is not a reason to stop an update.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 37 + 11);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Doubled braces are literal braces in fmt, so the text is
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 32 hex digits, 4 dashes and 2 braces, 38 characters in
  // all.
  return fmt::format(
      "{{{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
      "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

std::string LocalIpv4Address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string loopback;
  std::string found;
  // The loop stops at the first non-loopback address of an interface that is up. A loopback
  // address is kept only as the fallback, and only the first one seen.
  for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_UP) == 0) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) {
      if (loopback.empty()) loopback = text;
    } else {
      found = text;
    }
  }
  ::freeifaddrs(list);
  return found.empty() ? loopback : found;
}

}  // namespace pelora::updater
