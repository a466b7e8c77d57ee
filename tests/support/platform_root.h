// A fresh PELORA_PLATFORM_ROOT for one test, and the internet settings that
// send chosen hosts to a local server and trust the test CA.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelora::tests {

class ScopedPlatformRoot {
 public:
  // Creates a new empty folder and points PELORA_PLATFORM_ROOT at it.
  ScopedPlatformRoot();
  // Restores the previous value and removes the folder.
  ~ScopedPlatformRoot();
  ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
  ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

struct InternetSettings {
  std::filesystem::path ca_file;
  std::vector<std::string> hosts;  // each connects to 127.0.0.1:port
  std::uint16_t port = 0;
  std::chrono::milliseconds receive_timeout{5000};
  std::chrono::milliseconds connect_timeout{5000};
};
void write_internet_settings(const std::filesystem::path& root, const InternetSettings& settings);

}  // namespace pelora::tests
