/*
 * Builds the publication tests' shared helpers on the session fixture. join_as runs
 * OrvoClient::join on the fixture runtime against the local server. frames and kinds read the
 * server's recorded frames, and publisher_logs filters the captured log lines. TearDown checks
 * every log line for kRoomToken before the base teardown runs.
 */
#include "orvo/publisher/tests/publisher_fixture.h"

#include <stdexcept>

namespace orvo::testing {

void PublisherTest::TearDown() {
  // Each line that contains the room token fails the test and is printed with the failure.
  for (const auto& line : logs()) EXPECT_EQ(line.find(kRoomToken), std::string::npos) << line;
  SessionTest::TearDown();
}

JoinResult PublisherTest::join_as(std::string name, runner::Timings t) {
  auto joined = rt_.run([&] {
    return OrvoClient::join(name, "u1", kUserToken, kRoomToken, SignalEnv::custom(server_->url()), t);
  });
  // Without a client the test cannot go on: the exception ends it as a failure.
  if (!joined) throw std::runtime_error("the join failed: " + joined.error().display());
  return std::move(*joined);
}

std::vector<std::string> PublisherTest::frames(const std::string& kind) const {
  std::vector<std::string> out;
  for (auto& f : server_->frames()) {
    auto event = pelora::tests::json_member(f, "event");
    // JOIN frames are always left out. A frame without an event member is kept only when kind is
    // empty, because an empty optional never equals a non-empty kind.
    if (event != "JOIN" && (kind.empty() || event == kind)) out.push_back(f);
  }
  return out;
}

std::vector<std::string> PublisherTest::kinds() const {
  std::vector<std::string> out;
  // A frame without an event member is listed as "?".
  for (auto& f : frames()) out.push_back(pelora::tests::json_member(f, "event").value_or("?"));
  return out;
}

std::vector<std::string> PublisherTest::publisher_logs() {
  std::vector<std::string> out;
  for (auto& l : logs())
    if (l.find(" orvo::publisher ") != std::string::npos) out.push_back(l);
  return out;
}

}  // namespace orvo::testing
