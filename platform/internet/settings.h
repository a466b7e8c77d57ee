// Machine settings of the internet layer, read from the text file
// $PELORA_PLATFORM_ROOT/internet.conf when a session opens. One setting a line,
// '#' starts a comment, unknown lines are ignored:
//
//   ca-file /path/to/ca.pem          trust this CA bundle instead of the system's
//   connect <host> <address>:<port>  connect to address:port whenever <host> is asked for
//   connect-timeout-ms <n>
//   receive-timeout-ms <n>           longest wait for the next bytes of a reply
//
// The host name is still the one that the certificate must match; nothing here
// turns a certificate check off.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::platform::internet {

inline constexpr std::string_view kSettingsFileName = "internet.conf";

struct Settings {
  struct ConnectTo {
    std::string host;
    std::string address;  // "127.0.0.1", "::1"
    std::string port;
  };
  std::string ca_file;
  std::vector<ConnectTo> connect_to;
  std::chrono::milliseconds connect_timeout{60000};
  std::chrono::milliseconds receive_timeout{60000};

  static Settings parse(std::string_view text);
  // The file under $PELORA_PLATFORM_ROOT; defaults when there is none.
  static Settings load();
};

}  // namespace pelora::platform::internet
