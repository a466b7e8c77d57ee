// pelora_signal_server: the local signalling server as a program.
//
//   pelora_signal_server --ca CA_FILE [--name NAME]...   wss; a fresh test CA
//                                                        written to CA_FILE
//   pelora_signal_server --ws                            plain ws
//
// Prints "port <n>", then runs the script on standard input (see
// tests/support/signal_script.h) until it ends.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/signal_script.h"

int main(int argc, char** argv) {
  using namespace pelora::tests;
  std::optional<std::string> ca_file;
  bool plain = false;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ws") {
      plain = true;
    } else if ((arg == "--ca" || arg == "--name") && i + 1 < argc) {
      (arg == "--ca" ? ca_file.emplace() : names.emplace_back()) = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s --ca CA_FILE [--name NAME]... | --ws\n", argv[0]);
      return 2;
    }
  }
  if (plain == ca_file.has_value()) {
    std::fprintf(stderr, "%s: give either --ca or --ws\n", argv[0]);
    return 2;
  }
  std::optional<TestCa> ca;
  std::optional<PemPair> identity;
  if (ca_file) {
    ca.emplace();
    ca->write_certificate(*ca_file);
    TestCa::LeafOptions leaf;
    if (!names.empty()) leaf.names = names;
    identity = ca->issue(leaf);
  }
  SignalServer server(identity);
  std::printf("port %u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    std::printf("%s\n", run_script_line(server, line).c_str());
    std::fflush(stdout);
  }
  return 0;
}
