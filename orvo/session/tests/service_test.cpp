// The receive service against the local server: PING and PONG, noise that
// keeps it running, the silence rule, server ERROR, ROOM_CLOSE and
// SUBSCRIBED, and what requests see when the connection ends.
#include <future>

#include "orvo/session/orvo_service.h"
#include "orvo/session/tests/session_fixture.h"

namespace orvo::testing {
namespace {

using pelora::tests::json_member;

TEST_F(SessionTest, PingsAreAnsweredWithPongsInOrder) {
  auto joined = join();
  server_->send("{\"event\":\"PING\",\"timeStamp\":42}");
  server_->send("{\"event\":\"PING\",\"timeStamp\":43}");
  // The server must hold three frames: JOIN and one PONG for each PING, in the order the pings
  // were sent.
  ASSERT_TRUE(server_->wait_frames(3));
  // {"event":"PONG","timeStamp":<ping's>,"txid":"p<1 to 6 digits>"}
  auto is_pong = [](const std::string& frame, const std::string& stamp) {
    const std::string head = "{\"event\":\"PONG\",\"timeStamp\":" + stamp + ",\"txid\":\"p";
    if (!frame.starts_with(head) || !frame.ends_with("\"}")) return false;
    // The digits lie between the head and the closing two characters, the quote and the brace.
    auto digits = frame.substr(head.size(), frame.size() - head.size() - 2);
    return !digits.empty() && digits.size() <= 6 &&
           digits.find_first_not_of("0123456789") == std::string::npos;
  };
  auto frames = server_->frames();
  EXPECT_TRUE(is_pong(frames[1], "42")) << frames[1];
  EXPECT_TRUE(is_pong(frames[2], "43")) << frames[2];

  auto got = find_log("DEBUG orvo::orvo_service [Got ping]");
  auto reply = find_log("DEBUG orvo::orvo_service [Reply pong]");
  auto sent = find_log("Try send: {\"event\":\"PONG\"");
  EXPECT_GE(got, 0);
  // The order of the log lines must be receive, reply, then the send attempt.
  EXPECT_LT(got, reply);
  EXPECT_LT(reply, sent);
}

TEST(PongTxid, IsTheMicrosecondWithinTheSecond) {
  using namespace std::chrono;
  // A whole second has no fraction, so the microseconds added to it are the whole txid.
  const system_clock::time_point second{seconds(1'700'000'000)};
  EXPECT_EQ(pong_txid(second + microseconds(5)), "p5");
  EXPECT_EQ(pong_txid(second), "p0");
  EXPECT_EQ(pong_txid(second + microseconds(999'999)), "p999999");
  // Three whole seconds before the epoch also has no fraction, so it gives "p0" as well.
  EXPECT_EQ(pong_txid(system_clock::time_point{} - seconds(3)), "p0");
}

TEST_F(SessionTest, BinaryAndUnreadableFramesLeaveTheLoopRunning) {
  auto t = timings();
  // Each 900 ms gap is shorter than the 1500 ms silence, but the two together last longer, so the
  // service survives only if every message restarts the silence.
  t.silence_timeout = 1500ms;
  auto joined = join(t);
  // Each message restarts the silence: together they outlast one period.
  server_->send_binary("\x01\x02");
  std::this_thread::sleep_for(900ms);
  // This unfinished JSON holds the room token; the log line must show the token masked as "***".
  server_->send(std::string("{\"roomToken\":\"") + kRoomToken + "\",");
  std::this_thread::sleep_for(900ms);
  server_->send("{\"event\":\"PING\",\"timeStamp\":7}");
  // The PONG after both bad frames proves that the receive loop kept running.
  ASSERT_TRUE(server_->wait_frames(2));
  EXPECT_EQ(count_logs("WARN orvo::orvo_service Orvo doesn't support binary message"), 1u);
  EXPECT_EQ(count_logs("INFO orvo::orvo_service [Unkown message] {\"roomToken\":\"***\","), 1u);
  EXPECT_EQ(count_logs("INFO orvo::orvo_service orvo receiver run quited"), 0u);
}

TEST_F(SessionTest, SilenceEndsTheServiceAndLaterRequestsFailAtOnce) {
  auto t = timings();
  // The silence is 400 ms while the reply deadline stays at 10 s, so the request's quick failure
  // must come from the service ending.
  t.silence_timeout = 400ms;
  auto joined = join(t);
  server_->set_answering(false);
  auto req = pause_stream("s");
  auto start = std::chrono::steady_clock::now();
  auto reply = rt_.run([&] { return joined.client.request(req); });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), OrvoError::Kind::NetworkError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // not its reply deadline
  EXPECT_TRUE(wait_log("INFO orvo::orvo_service orvo receiver run quited"));
  EXPECT_EQ(count_logs("INFO orvo::orvo_service orvo receiver run quited"), 1u);
  // Releasing the service closes the connection and ends the event stream.
  EXPECT_TRUE(server_->wait_peer_closed(0));
  auto end = rt_.run([&] { return joined.stream.events.recv(); });
  // Once the service has ended, recv reports the end of the stream instead of an event.
  EXPECT_FALSE(end);

  auto sent_before = server_->frames().size();
  auto late = pause_stream("t");
  auto refused = rt_.run([&] { return joined.client.request(late); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), OrvoError::Kind::NetworkError);
  // The later request fails at once as a NetworkError and sends nothing.
  EXPECT_EQ(server_->frames().size(), sent_before);
}

TEST_F(SessionTest, ServerErrorEventCancelsWaitingRequestsAndEndsTheService) {
  auto joined = join();
  server_->set_answering(false);
  auto a = pause_stream("a");
  auto b = pause_stream("b");
  auto ra = rt_.spawn([&] { return joined.client.request(a); });
  auto rb = rt_.spawn([&] { return joined.client.request(b); });
  ASSERT_TRUE(server_->wait_frames(3));
  // An ERROR without a txid answers no request; it cancels both waiting requests and ends the
  // service.
  server_->send("{\"event\":\"ERROR\",\"code\":4001,\"reason\":\"gone\"}");
  for (auto* r : {&ra, &rb}) {
    auto got = r->get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), OrvoError::Kind::CancelledOperation);
  }
  auto event = rt_.run([&] { return joined.stream.events.recv(); });
  ASSERT_TRUE(event);
  // The ERROR event is still passed on to the stream, with its code and reason kept.
  auto* error = std::get_if<data::ErrorEvent>(&event->kind);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 4001u);
  EXPECT_EQ(error->reason, "gone");
  EXPECT_TRUE(wait_log("INFO orvo::orvo_service orvo receiver run quited"));
  // It is also logged once at ERROR level under the name the code has, "No Such Room" for 4001.
  EXPECT_EQ(count_logs("ERROR orvo::orvo_service 4001 No Such Room"), 1u);
}

TEST_F(SessionTest, RoomCloseMarksTheClientClosedAndClosesTheConnection) {
  auto joined = join();
  server_->send("{\"event\":\"ROOM_CLOSE\"}");
  auto event = rt_.run([&] { return joined.stream.events.recv(); });
  ASSERT_TRUE(event);
  EXPECT_TRUE(std::holds_alternative<data::RoomClose>(event->kind));
  // Closed before the event was passed on.
  EXPECT_TRUE(joined.client.is_closed());
  EXPECT_GE(find_log("Try to close WebSocket connection"), 0);
  EXPECT_TRUE(server_->wait_peer_closed(0));
  EXPECT_TRUE(wait_log("INFO orvo::orvo_service orvo receiver run quited"));

  auto req = pause_stream("s");
  auto refused = rt_.run([&] { return joined.client.request(req); });
  ASSERT_FALSE(refused);
  // After ROOM_CLOSE, requests are refused as AlreadyClosed, not as a network failure.
  EXPECT_EQ(refused.error().kind(), OrvoError::Kind::AlreadyClosed);
}

TEST_F(SessionTest, SubscribedCompletesTheSubscribeAnswerAndIsNotPassedOn) {
  auto joined = join();
  data::OrvoReq answer{data::req::SubscribeAnswer{"sub-1", {data::SdpType::Answer, "v=0"}}};
  auto reply = rt_.spawn([&] { return joined.client.request(answer); });
  ASSERT_TRUE(server_->wait_frames(2));
  // A SUBSCRIBED with the request's sessionId completes the SubscribeAnswer with SUCCESS instead
  // of a txid reply.
  server_->send("{\"event\":\"SUBSCRIBED\",\"sessionId\":\"sub-1\",\"subscriberType\":\"normal\"}");
  auto got = reply.get();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_TRUE(std::holds_alternative<data::SUCCESS>(*got));

  // Its own reply now finds nobody; an unlinked SUBSCRIBED neither.
  server_->send("{\"event\":\"S_U_C_C_E_S_S\",\"txid\":\"" + answer.txid + "\"}");
  server_->send("{\"event\":\"SUBSCRIBED\",\"sessionId\":\"sub-2\",\"subscriberType\":\"normal\"}");
  // ROOM_OPEN must be the first event the stream yields, which shows that neither SUBSCRIBED was
  // passed on.
  server_->send("{\"event\":\"ROOM_OPEN\"}");
  auto event = rt_.run([&] { return joined.stream.events.recv(); });
  ASSERT_TRUE(event);
  EXPECT_TRUE(std::holds_alternative<data::RoomOpen>(event->kind));
  // Two misses are logged: the late reply to the finished request and the SUBSCRIBED for sub-2.
  EXPECT_EQ(count_logs("INFO orvo::channel can't find receiver!"), 2u);
}

TEST_F(SessionTest, EventsWithNobodyListeningAreDroppedWhilePingsAreStillAnswered) {
  auto joined = join();
  { auto gone = std::move(joined.stream.events); }
  server_->send("{\"event\":\"ROOM_OPEN\"}");
  server_->send("{\"event\":\"PING\",\"timeStamp\":1}");
  ASSERT_TRUE(server_->wait_frames(2));
  // The PONG still goes out while the dropped ROOM_OPEN is only logged as a warning.
  EXPECT_TRUE(wait_log("WARN orvo::orvo_service orvo_client is dropped"));
}

}  // namespace
}  // namespace orvo::testing
