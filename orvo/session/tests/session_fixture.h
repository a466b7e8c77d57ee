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
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orvo_session_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    ca_.trust_in_process(dir_ / "ca.pem");
    server_ = std::make_unique<SignalServer>(ca_.issue({}));
    mlog::testing::CaptureLog::get().take();
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    std::filesystem::remove_all(dir_);
  }

  static runner::Timings timings() {
    return {.reply_timeout = 10s, .silence_timeout = 10s, .connect_timeout = 10s,
            .close_timeout = 2s};
  }

  JoinResult join(runner::Timings t = timings()) {
    auto joined = rt_.run([&] {
      return OrvoClient::join("Ann", "u1", kUserToken, kRoomToken, SignalEnv::custom(server_->url()), t);
    });
    if (!joined) ADD_FAILURE() << joined.error().display();
    return std::move(*joined);
  }

  // Every log line so far ("LEVEL target message").
  const std::vector<std::string>& logs() {
    for (auto& l : mlog::testing::CaptureLog::get().take()) logs_.push_back(std::move(l));
    return logs_;
  }
  std::size_t count_logs(const std::string& line) {
    const auto& all = logs();
    return std::count(all.begin(), all.end(), line);
  }
  // Waits for a line equal to `line`.
  bool wait_log(const std::string& line, std::chrono::milliseconds timeout = 5s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (count_logs(line) > 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Resets the newest connection and waits until its receive service has
  // ended (`ended_before` services had ended already).
  void lose_connection(std::size_t ended_before) {
    server_->reset();
    auto until = std::chrono::steady_clock::now() + 5s;
    while (count_logs("INFO orvo::orvo_service orvo receiver run quited") <= ended_before &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
  }
  // The index of the first line that contains `part`, or -1.
  long find_log(const std::string& part) {
    const auto& all = logs();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].find(part) != std::string::npos) return static_cast<long>(i);
    return -1;
  }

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
