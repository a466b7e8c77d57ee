/*
 * Gives a test its own temporary folder as PELORA_PLATFORM_ROOT for the lifetime of the object and
 * restores the variable afterwards. It also writes internet.conf in the same line format as the
 * settings writer.
 */
#include "tests/support/platform_root.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace pelora::tests {

ScopedPlatformRoot::ScopedPlatformRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelora_root_XXXXXX").string();
  // mkdtemp replaces XXXXXX in place, so `pattern` then names the folder it created.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Saved only when set, so the destructor unsets the variable rather than setting it empty.
  if (const char* old = std::getenv("PELORA_PLATFORM_ROOT")) previous_ = old;
  ::setenv("PELORA_PLATFORM_ROOT", path_.c_str(), 1);
}

ScopedPlatformRoot::~ScopedPlatformRoot() {
  if (previous_) {
    ::setenv("PELORA_PLATFORM_ROOT", previous_->c_str(), 1);
  } else {
    ::unsetenv("PELORA_PLATFORM_ROOT");
  }
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void write_internet_settings(const std::filesystem::path& root, const InternetSettings& settings) {
  std::ofstream out(root / "internet.conf", std::ios::binary);
  if (!settings.ca_file.empty()) out << "ca-file " << settings.ca_file.string() << "\n";
  for (const std::string& host : settings.hosts) {
    out << "connect " << host << " 127.0.0.1:" << settings.port << "\n";
  }
  out << "receive-timeout-ms " << settings.receive_timeout.count() << "\n";
  out << "connect-timeout-ms " << settings.connect_timeout.count() << "\n";
}

}  // namespace pelora::tests
