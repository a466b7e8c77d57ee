// What the publication tests share: the session fixture's local wss server
// and runtime, one joined client with a display name, the frames of one
// request kind, and a check that no log line shows the room token.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvo/session/tests/session_fixture.h"

namespace orvo::testing {

class PublisherTest : public SessionTest {
 protected:
  void TearDown() override {
    for (const auto& line : logs()) EXPECT_EQ(line.find(kRoomToken), std::string::npos) << line;
    SessionTest::TearDown();
  }

  // The only place that joins: display name `name`, client id "u1".
  JoinResult join_as(std::string name = "Ann", runner::Timings t = timings()) {
    auto joined = rt_.run([&] {
      return OrvoClient::join(name, "u1", kUserToken, kRoomToken, SignalEnv::custom(server_->url()), t);
    });
    if (!joined) ADD_FAILURE() << joined.error().display();
    return std::move(*joined);
  }

  // The frames whose "event" is `kind`, in arrival order (every kind when empty).
  std::vector<std::string> frames(const std::string& kind = {}) const {
    std::vector<std::string> out;
    for (auto& f : server_->frames()) {
      auto event = pelora::tests::json_member(f, "event");
      if (event != "JOIN" && (kind.empty() || event == kind)) out.push_back(f);
    }
    return out;
  }
  // The "event" of every frame after JOIN.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (auto& f : frames()) out.push_back(pelora::tests::json_member(f, "event").value_or("?"));
    return out;
  }
  // The lines of target orvo::publisher.
  std::vector<std::string> publisher_logs() {
    std::vector<std::string> out;
    for (auto& l : logs())
      if (l.find(" orvo::publisher ") != std::string::npos) out.push_back(l);
    return out;
  }
};

}  // namespace orvo::testing
