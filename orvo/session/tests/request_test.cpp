// Requests through a joined client against the local server: request ids,
// stamping, credentials kept out of the log, replies matched by txid in any
// order, a stalled reply and its late arrival.
#include <future>

#include "orvo/session/tests/session_fixture.h"

namespace orvo::testing {
namespace {

using pelora::tests::json_member;

TEST_F(SessionTest, RequestIdsAndStampingWithCredentialsMaskedInTheLog) {
  auto joined = join();
  auto& client = joined.client;
  // The first frame the server records must be the JOIN, since nothing else has been sent yet.
  ASSERT_TRUE(server_->wait_frames(1));
  auto join_frame = server_->frames()[0];
  EXPECT_EQ(json_member(join_frame, "event"), "JOIN");
  EXPECT_EQ(json_member(join_frame, "txid"), "0");
  EXPECT_EQ(json_member(join_frame, "userToken"), kUserToken);
  EXPECT_EQ(json_member(join_frame, "roomToken"), kRoomToken);
  EXPECT_EQ(json_member(join_frame, "userId"), "u1");
  // The upgrade request must offer "orvo-signal" as the websocket subprotocol.
  EXPECT_EQ(server_->upgrades().at(0).header("Sec-WebSocket-Protocol"), "orvo-signal");

  // The clone sends on the same connection as the client it was cloned from.
  auto copy = client.clone();
  auto sent = rt_.run([&] { return copy.send_custom_event({"u2"}, {data::CustomEventData::Reconnected{}}); });
  ASSERT_TRUE(sent) << sent.error().display();
  ASSERT_TRUE(server_->wait_frames(2));
  EXPECT_EQ(json_member(server_->frames()[1], "txid"), "1");  // the copy shares the counter

  // A closed client sends nothing and uses up no id.
  client.mark_closed();
  EXPECT_TRUE(copy.is_closed());
  auto req = pause_stream("s");
  auto refused = rt_.run([&] { return copy.request(req); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), OrvoError::Kind::AlreadyClosed);
  // JOIN took id 0 and the custom event took 1; the refused request took none, so the counter
  // stays at 2.
  EXPECT_EQ(client.connection()->txid_counter.load(), 2u);
  EXPECT_EQ(server_->frames().size(), 2u);

  // Both tokens went out in the JOIN frame; no log line shows either.
  EXPECT_GE(find_log("Try send: {\"event\":\"JOIN\""), 0);
  for (const auto& line : logs()) {
    EXPECT_EQ(line.find(kUserToken), std::string::npos) << line;
    EXPECT_EQ(line.find(kRoomToken), std::string::npos) << line;
  }
}

TEST_F(SessionTest, OutOfOrderRepliesReachTheirOwnRequests) {
  auto joined = join();
  // With automatic answers off, the test sends every reply itself and chooses their order.
  server_->set_answering(false);
  std::vector<data::OrvoReq> reqs{pause_stream("a"), pause_stream("b"), pause_stream("c")};
  std::vector<std::future<OrvoClient::Result<data::OrvoRespContent>>> replies;
  for (auto& r : reqs) replies.push_back(rt_.spawn([&] { return joined.client.request(r); }));
  // The server must hold four frames: JOIN and the three PAUSE_STREAMs. The requests are spawned
  // concurrently and may arrive in any order, so each frame's sessionId is read rather than
  // assumed.
  ASSERT_TRUE(server_->wait_frames(4));

  // Answer in the reverse order of arrival.
  auto frames = server_->frames();
  std::string txid_of_a;
  // i counts down from the last frame to 1, skipping JOIN at index 0; after i is 1 the decrement
  // gives 0 and the loop stops.
  for (std::size_t i = frames.size() - 1; i >= 1; --i) {
    auto sid = *json_member(frames[i], "sessionId");
    auto txid = *json_member(frames[i], "txid");
    if (sid == "a") txid_of_a = txid;
    server_->send(stream_paused(sid, txid));
  }
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    auto reply = replies[i].get();
    ASSERT_TRUE(reply) << reply.error().display();
    auto* paused = std::get_if<data::StreamPaused>(&*reply);
    ASSERT_TRUE(paused);
    // Each future must hold its own session: 'a' + i gives "a", "b" and "c" for i from 0 to 2,
    // whatever order the replies came in.
    EXPECT_EQ(paused->session_id.value, std::string(1, static_cast<char>('a' + i)));
  }
  // A second reply with the same txid finds nobody.
  server_->send(stream_paused("a", txid_of_a));
  EXPECT_TRUE(wait_log("INFO orvo::channel can't find receiver!"));
}

TEST_F(SessionTest, StalledReplyTimesOutAndItsLateReplyIsDropped) {
  auto t = timings();
  t.reply_timeout = 300ms;
  auto joined = join(t);
  server_->set_answering(false);
  auto req = pause_stream("s");
  auto start = std::chrono::steady_clock::now();
  auto reply = rt_.run([&] { return joined.client.request(req); });
  // The request may not fail before its 300 ms reply deadline has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), OrvoError::Kind::RequestTimeout);
  EXPECT_EQ(count_logs("INFO orvo::channel Teceiver timeout !!!!!"), 1u);
  // Size 0 shows that the timed-out waiter was removed from the channel, so nothing is waiting
  // when the late reply arrives.
  EXPECT_EQ(rt_.run([&] { return joined.client.connection()->channel->size(); }), 0u);

  // request stamped req with its txid, which the late reply reuses.
  server_->send(stream_paused("s", req.txid));
  EXPECT_TRUE(wait_log("INFO orvo::channel can't find receiver!"));
}

TEST_F(SessionTest, ErrorRepliesBecomeServerErrors) {
  auto joined = join();
  server_->set_answering(false);
  struct Case {
    std::uint32_t code;
    std::string display;
  };
  // A known code shows its name, so 4005 reads "No Such Session"; the unknown 4011 shows "Unknown
  // Error", the code and the server's reason.
  for (const Case& c : {Case{4005, "4005 No Such Session"}, Case{4011, "Unknown Error 4011 why"}}) {
    auto req = pause_stream("s");
    auto reply = rt_.spawn([&] { return joined.client.request(req); });
    // The loop waits for one frame more than the server already holds, which is this case's
    // request.
    ASSERT_TRUE(server_->wait_frames(server_->frames().size() + 1));
    auto txid = *json_member(server_->frames().back(), "txid");
    server_->send("{\"event\":\"ERROR\",\"code\":" + std::to_string(c.code) +
                  ",\"reason\":\"why\",\"txid\":\"" + txid + "\"}");
    auto got = reply.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), OrvoError::Kind::ServerError);
    EXPECT_EQ(got.error().display(), c.display);
  }
}

}  // namespace
}  // namespace orvo::testing
