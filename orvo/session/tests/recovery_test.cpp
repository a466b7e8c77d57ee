// Connecting to an endpoint and recovering a session on a new connection,
// against the local server.
#include "orvo/session/tests/session_fixture.h"

namespace orvo::testing {
namespace {

using pelora::tests::json_member;

TEST_F(SessionTest, ConnectFailuresCarryTheUrlAndTheirCause) {
  struct Case {
    std::string url;
    std::string display_prefix;
  };
  const std::string port = std::to_string(server_->port());
  const Case cases[] = {
      {"not a url", "Connect to server(not a url) failed Invalid orvo url"},
      {"wss://:443/signal", "Connect to server(wss://:443/signal) failed Invalid orvo url"},
      {"http://127.0.0.1:" + port + "/signal",
       "Connect to server(http://127.0.0.1:" + port + "/signal) failed URL error: "},
  };
  for (const auto& c : cases) {
    auto joined = rt_.run([&] {
      return OrvoClient::join("Ann", "u1", kUserToken, kRoomToken, SignalEnv::custom(c.url), timings());
    });
    ASSERT_FALSE(joined) << c.url;
    EXPECT_EQ(joined.error().kind(), OrvoError::Kind::ConnectFailed);
    EXPECT_TRUE(joined.error().display().starts_with(c.display_prefix)) << joined.error().display();
  }
  // Even the http case, which names the server's live port, must fail before the server accepts a
  // connection.
  EXPECT_EQ(server_->connections(), 0u);
}

TEST_F(SessionTest, PlainWsUrlWithItsPortConnectsWithoutTls) {
  // A server built with nullopt has no certificate, so its url uses plain ws.
  SignalServer plain(std::nullopt);
  auto joined = rt_.run([&] {
    return OrvoClient::join("Ann", "u1", kUserToken, kRoomToken, SignalEnv::custom(plain.url()),
                            timings());
  });
  ASSERT_TRUE(joined) << joined.error().display();
  EXPECT_TRUE(plain.url().starts_with("ws://"));
  EXPECT_EQ(plain.connections(), 1u);
}

TEST_F(SessionTest, RecoveryResumesOnANewConnectionAndReplaysPendingUnsubscribes) {
  auto joined = join();
  auto& client = joined.client;
  // The connection is dropped before the unsubscribes, so none of them can reach the server.
  lose_connection(0);

  // Unsubscribing while the connection is down keeps each for the replay.
  for (const char* sid : {"s1", "s2", "s3"}) {
    // Each unsubscribe reports success while the connection is down, because it is queued for the
    // replay.
    auto done = rt_.run([&] { return client.unsubscribe(sid, "pub", data::PublisherType::Normal); });
    EXPECT_TRUE(done) << done.error().display();
  }
  ASSERT_EQ(client.pending_unsubscribes().size(), 3u);
  const auto next_txid = client.connection()->txid_counter.load();
  // JOIN took id 0 and the three queued unsubscribes took 1 to 3 even though nothing went out, so
  // the next id is 4.
  EXPECT_EQ(next_txid, 4u);

  // The server refuses s2 with 4005 during the replay; the warning below shows that code's
  // display.
  server_->refuse_session("s2", 4005);
  // The clone keeps the handle to the old connection, so it can be compared with the client after
  // recovery.
  auto before = client.clone();
  auto recovered = rt_.run([&] { return client.recover(); });
  ASSERT_TRUE(recovered) << recovered.error().display();
  ASSERT_EQ(server_->connections(), 2u);

  auto frames = server_->frames_of(1);
  // Five frames are expected. RECOVER carries id 4, then a RECONNECTED custom event goes to an
  // empty target list with id 5. After it come the three unsubscribes with ids 6, 7 and 8, in the
  // order they were queued.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(json_member(frames[0], "event"), "RECOVER");
  EXPECT_EQ(json_member(frames[0], "userToken"), kUserToken);
  EXPECT_EQ(json_member(frames[0], "txid"), std::to_string(next_txid));
  EXPECT_EQ(json_member(frames[1], "event"), "SEND_CUSTOM_EVENT");
  EXPECT_NE(frames[1].find("\"targetUserIds\":[]"), std::string::npos) << frames[1];
  EXPECT_NE(frames[1].find("RECONNECTED"), std::string::npos) << frames[1];
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(json_member(frames[2 + i], "event"), "UNSUBSCRIBE");
    EXPECT_EQ(json_member(frames[2 + i], "sessionId"), "s" + std::to_string(i + 1));
    EXPECT_EQ(json_member(frames[2 + i], "txid"), std::to_string(next_txid + 2 + i));
  }
  // The refused one is dropped with a warning; the recovery still succeeds.
  EXPECT_EQ(count_logs("WARN orvo pending unsubscribe dropped: s2 4005 No Such Session"), 1u);
  // The queue is emptied, including the refused s2, so a later recovery does not replay it.
  EXPECT_TRUE(client.pending_unsubscribes().empty());

  // Only the recovered handle moved; an earlier copy keeps the dead connection.
  EXPECT_NE(before.connection(), client.connection());
  auto req = pause_stream("x");
  auto old = rt_.run([&] { return before.request(req); });
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().kind(), OrvoError::Kind::NetworkError);

  // A second recovery sends the same user token again, ids still rising.
  lose_connection(1);
  // The id counter carries on from the first recovery, and the new RECOVER frame must take its
  // current value.
  const auto again_txid = client.connection()->txid_counter.load();
  auto again = rt_.run([&] { return client.recover(); });
  ASSERT_TRUE(again) << again.error().display();
  auto third = server_->frames_of(2);
  ASSERT_GE(third.size(), 1u);
  EXPECT_EQ(json_member(third[0], "userToken"), kUserToken);
  EXPECT_EQ(json_member(third[0], "txid"), std::to_string(again_txid));
  // Only RECOVER and RECONNECTED are sent, because the first recovery emptied the queue.
  EXPECT_EQ(third.size(), 2u);  // nothing left to replay
}

TEST_F(SessionTest, ClosedClientDoesNotRecover) {
  auto joined = join();
  rt_.run([&] { return joined.client.close(); });
  auto recovered = rt_.run([&] { return joined.client.recover(); });
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().kind(), OrvoError::Kind::AlreadyClosed);
  // Recovering a closed client opens no second connection, and the one it had stays closed by
  // close().
  EXPECT_EQ(server_->connections(), 1u);
  EXPECT_TRUE(server_->wait_peer_closed(0));
}

}  // namespace
}  // namespace orvo::testing
