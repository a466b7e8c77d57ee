// What the server's tests share: a wss server trusted through
// SSL_CERT_FILE, a two-thread runtime, short timings, and clients joined
// through the signalling client.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "orvo/session/lib.h"
#include "tests/support/runtime.h"
#include "tests/support/signal_server.h"

namespace pelora::tests::testing {

using namespace std::chrono_literals;
using orvo::JoinResult;
using orvo::OrvoClient;
namespace data = orvo::data;
using Result = OrvoClient::Result<data::OrvoRespContent>;

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("signal_server_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    ca_.trust_in_process(dir_ / "ca.pem");
    server_ = std::make_unique<SignalServer>(ca_.issue({}));
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    std::filesystem::remove_all(dir_);
  }

  static runner::Timings timings() {
    return {.reply_timeout = 5s, .silence_timeout = 10s, .connect_timeout = 5s,
            .close_timeout = 1s};
  }

  orvo::OrvoClient::Result<JoinResult> try_join(std::string user, std::string url,
                                                runner::Timings t = timings()) {
    return rt_.run([&] {
      return OrvoClient::join(user, user, "user-token", "room-token", orvo::SignalEnv::custom(url), t);
    });
  }
  JoinResult join(std::string user, runner::Timings t = timings()) {
    auto joined = try_join(std::move(user), server_->url(), t);
    // Without a client the test cannot go on: the exception ends it as a failure.
    if (!joined) throw std::runtime_error("the join failed: " + joined.error().display());
    return std::move(*joined);
  }

  Result request(const OrvoClient& client, data::OrvoReqContent content) {
    data::OrvoReq req{std::move(content)};
    return rt_.run([&] { return client.request(req); });
  }
  // The next server event on `stream`; blocks until one comes.
  data::OrvoEvents next_event(orvo::OrvoEventStream& stream) {
    auto event = rt_.run([&] { return stream.events.recv(); });
    if (!event) {
      ADD_FAILURE() << "the event stream ended";
      return {data::RoomOpen{}};
    }
    return std::move(*event);
  }

  std::filesystem::path dir_;
  TestCa ca_;
  std::unique_ptr<SignalServer> server_;
  Runtime rt_;
};

}  // namespace pelora::tests::testing
