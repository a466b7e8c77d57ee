/*
 * Runs the test signalling server as a child process. It prints its port on stdout, then takes
 * commands on stdin until the input ends.
 */
#include "bench/signalling_round_trip/signal_server_child.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/signal_server.h"

namespace signalling_bench {
int run_signal_server(const pelora::tests::PemPair& identity) {
  pelora::tests::SignalServer server(identity);
  std::printf("port %u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::size_t n = 0;
    if (std::sscanf(line.c_str(), "hold %zu", &n) != 1) continue;
    // Every earlier request has had its answer: the client is idle now.
    server.set_answering(false);
    // Frames that have already arrived are skipped, so the held burst is the next n frames after
    // first.
    const std::size_t first = server.frames().size();
    std::printf("held\n");
    std::fflush(stdout);
    // Exits with status 1 if n new frames have not arrived within 60 seconds.
    if (!server.wait_frames(first + n, std::chrono::seconds(60))) return 1;
    const auto frames = server.frames();
    for (std::size_t i = first; i < first + n; ++i) {
      const auto txid = pelora::tests::json_member(frames[i], "txid").value_or("");
      // Each ack carries its request's txid. A frame without a txid gets an empty one.
      server.send(R"({"event":"CUSTOM_EVENT_ACK","userId":"u1","txid":")" + txid + "\"}");
    }
    server.set_answering(true);
  }
  return 0;
}

}  // namespace signalling_bench
