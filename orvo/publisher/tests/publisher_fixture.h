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
  void TearDown() override;

  // The only place that joins: display name `name`, client id "u1".
  JoinResult join_as(std::string name = "Ann", runner::Timings t = timings());

  // The frames whose "event" is `kind`, in arrival order (every kind when empty).
  std::vector<std::string> frames(const std::string& kind = {}) const;
  // The "event" of every frame after JOIN.
  std::vector<std::string> kinds() const;
  // The lines of target orvo::publisher.
  std::vector<std::string> publisher_logs();
};

}  // namespace orvo::testing
