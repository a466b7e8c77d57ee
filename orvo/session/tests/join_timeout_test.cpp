// A join whose websocket handshake never completes: it ends in ConnectFailed
// once the connect time-out has passed, not earlier and not much later.
#include "orvo/session/tests/session_fixture.h"

namespace orvo::testing {
namespace {

TEST_F(SessionTest, AStalledHandshakeEndsTheJoinInConnectFailedAfterTheConnectTimeOut) {
  server_->set_stall_handshake(true);
  auto t = timings();
  t.connect_timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto joined = rt_.run([&] {
    return OrvoClient::join("Ann", "u1", kUserToken, kRoomToken, SignalEnv::custom(server_->url()), t);
  });
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().kind(), OrvoError::Kind::ConnectFailed) << joined.error().display();
  EXPECT_TRUE(joined.error().display().starts_with("Connect to server(" + server_->url() + ") failed"))
      << joined.error().display();
  EXPECT_GE(took, t.connect_timeout);
  EXPECT_LT(took, t.reply_timeout) << "the connect time-out, not another one, ended it";
  EXPECT_TRUE(server_->frames().empty());
}

}  // namespace
}  // namespace orvo::testing
