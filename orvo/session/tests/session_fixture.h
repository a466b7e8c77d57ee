// What the session tests share: a local wss signalling server trusted
// through SSL_CERT_FILE, a two-thread runtime, scaled-down timings, a
// joined client, and the captured log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mlog/tests/capture_log.h"
#include "orvo/session/lib.h"
#include "tests/support/runtime.h"
#include "tests/support/signal_server.h"

namespace orvo::testing {

using namespace std::chrono_literals;
using pelora::tests::SignalServer;

inline constexpr const char* kRoomToken = "room-secret-4711";
inline constexpr const char* kUserToken = "user-secret-0815";

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static runner::Timings timings();

  JoinResult join(runner::Timings t = timings());

  // Every log line so far ("LEVEL target message").
  const std::vector<std::string>& logs();
  std::size_t count_logs(const std::string& line);
  // Waits for a line equal to `line`.
  bool wait_log(const std::string& line, std::chrono::milliseconds timeout = 5s);
  // Resets the newest connection and waits until its receive service has
  // ended (`ended_before` services had ended already).
  void lose_connection(std::size_t ended_before);
  // The index of the first line that contains `part`, or -1.
  long find_log(const std::string& part);

  std::filesystem::path dir_;
  pelora::tests::TestCa ca_;
  std::unique_ptr<SignalServer> server_;
  pelora::tests::Runtime rt_;
  std::vector<std::string> logs_;
};

inline data::OrvoReq pause_stream(std::string session_id) {
  return data::OrvoReq{data::req::PauseStream{std::move(session_id), "pub"}};
}

// The STREAM_PAUSED reply to the PAUSE_STREAM of `session_id`.
inline std::string stream_paused(const std::string& session_id, const std::string& txid) {
  return "{\"event\":\"STREAM_PAUSED\",\"userId\":\"u1\",\"sessionId\":\"" + session_id +
         "\",\"publisherSessionId\":\"pub\",\"txid\":\"" + txid + "\"}";
}

}  // namespace orvo::testing
