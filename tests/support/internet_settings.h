// Internet settings of a test platform root: chosen hosts go to a local
// server, and the test CA is trusted.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelora::tests {

struct InternetSettings {
  std::filesystem::path ca_file;
  std::vector<std::string> hosts;  // each connects to 127.0.0.1:port
  std::uint16_t port = 0;
  std::chrono::milliseconds receive_timeout{5000};
  std::chrono::milliseconds connect_timeout{5000};
};
void write_internet_settings(const std::filesystem::path& root, const InternetSettings& settings);

}  // namespace pelora::tests
