// pelora_update_server: the local HTTPS update server as a program, for
// trying the updater by hand. It makes a CA for the run, points every
// update-check host and the log collector of the platform root at itself
// (internet.conf, trusting that CA), answers the update check with a newer
// version whose full installer is the given file, prints "ready <port>" and
// serves until it is stopped (SIGTERM or SIGINT).
//
//   pelora_update_server <platform root> <signed installer> <server version>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "pelora_update/channel.h"
#include "pelora_update/log_record.h"
#include "platform/signature/testing/code_signing.h"
#include "tests/support/certificates.h"
#include "tests/support/internet_settings.h"
#include "tests/support/update_server.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <platform root> <signed installer> <server version>\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::string installer = pelora::platform::testing::ReadBytes(argv[2]);
  const std::string version = argv[3];
  if (installer.empty()) {
    std::fprintf(stderr, "%s: no installer at %s\n", argv[0], argv[2]);
    return 2;
  }

  std::vector<std::string> hosts{std::string(pelora::updater::LogCollectionHost())};
  for (const auto& row : pelora::updater::kUpdaterChannels) hosts.emplace_back(row.check_host);
  pelora::tests::TestCa ca;
  ca.write_certificate(root / "update-server-ca.pem");
  pelora::tests::UpdateServer server(ca.issue({.names = hosts}));
  pelora::tests::write_internet_settings(
      root, {.ca_file = root / "update-server-ca.pem", .hosts = hosts, .port = server.port()});

  // One installer for every channel, on the stable host's name, which leads
  // here like every other.
  server.serve_file("/installer/pelora_installer.exe", installer);
  server.set_check_answer({.body = R"({"message": {"@version": ")" + version +
                                   R"(", "@url": "https://)" + hosts[1] +
                                   R"(/installer/pelora_installer.exe", "@elapsed_days": 5000}})"});
  std::cout << "ready " << server.port() << std::endl;

  for (;;) ::pause();
}
