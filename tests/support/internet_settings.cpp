#include "tests/support/internet_settings.h"

#include <fstream>

namespace pelora::tests {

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
