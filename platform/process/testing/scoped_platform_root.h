// Tests: a fresh PELORA_PLATFORM_ROOT for one test case, removed afterwards,
// with the identity variables cleared so that each case states its own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/process/elevation.h"
#include "platform/process/platform_root.h"

namespace pelora::platform::testing {

class ScopedPlatformRoot {
 public:
  ScopedPlatformRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelora-root-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    setenv(kPlatformRootVariable, path_.c_str(), 1);
    unsetenv(kElevatedVariable);
    unsetenv(kUserSidVariable);
  }
  ~ScopedPlatformRoot() {
    unsetenv(kPlatformRootVariable);
    unsetenv(kElevatedVariable);
    unsetenv(kUserSidVariable);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
  ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Runs the rest of the case as a signed-in user who is not elevated.
  static void BecomeUser(const std::string& sid = "S-1-5-21-1-2-3-1001") {
    setenv(kElevatedVariable, "0", 1);
    setenv(kUserSidVariable, sid.c_str(), 1);
  }
  static void BecomeElevated() {
    setenv(kElevatedVariable, "1", 1);
    unsetenv(kUserSidVariable);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace pelora::platform::testing
