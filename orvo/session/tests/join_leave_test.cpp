// Join, leave and notify of the client against the local server: the JOIN
// frame as it goes out, the codec rule, every way a join can fail (each
// closes its connection), the preset environments through the host
// mapping, leave's one log record per outcome, and a notify that cannot go.
#include "orvo/session/tests/session_fixture.h"
#include "tests/support/internet_settings.h"

namespace orvo::testing {
namespace {

using pelora::tests::Answer;
using pelora::tests::CodecRule;
using pelora::tests::json_member;
using pelora::tests::Reply;

// The exact line the client logs when the server's rule lists more than one video codec;
// count_logs compares whole lines, so the wording here must match the client's byte for byte.
constexpr const char* kCodecError =
    "ERROR orvo The server supports multiple svideo codecs, which is not supported by the current "
    "client.";

TEST_F(SessionTest, JoinFrameIsExactAndTheCodecRuleOnlyLogs) {
  // Each case sets the rule the server hands back on JOIN: only the two-video-codec case logs the
  // error, while two audio codecs or an empty rule log nothing, and every join still succeeds with
  // the video list passed through unchanged.
  struct Case {
    std::vector<std::string> video, audio;
    std::size_t logged;
  } cases[] = {{{"VP8", "H264"}, {"OPUS"}, 1}, {{"VP8"}, {"OPUS", "G722"}, 0}, {{}, {}, 0}};
  for (const auto& c : cases) {
    server_->set_rule(CodecRule{c.video, c.audio});
    // The captured log keeps growing across the loop, so the difference from this count isolates
    // the lines of this one join.
    const auto before = count_logs(kCodecError);
    auto joined = join();
    EXPECT_EQ(count_logs(kCodecError) - before, c.logged) << c.video.size() << " video codecs";
    EXPECT_EQ(joined.joined.rule.video_codecs, c.video);
  }
  auto joined = join();
  // connections() counts every connection the server has accepted, so the newest connection's
  // index is one less than the count.
  const auto n = server_->connections() - 1;
  // The JOIN frame is compared byte for byte: member order, the label as a JSON string holding
  // escaped JSON with name, clientId and deviceType, and txid "0" as the connection's first id.
  EXPECT_EQ(server_->frames_of(n).at(0),
            R"({"event":"JOIN","userToken":"user-secret-0815","label":"{\"name\":\"Ann\",)"
            R"(\"clientId\":\"u1\",\"deviceType\":\"windows\"}","roomToken":"room-secret-4711",)"
            R"("userId":"u1","txid":"0"})");
  // The first request after the join must carry txid "1", showing that the id counter goes on from
  // where JOIN left it.
  auto sent = rt_.run(
      [&] { return joined.client.send_custom_event({}, {data::CustomEventData::Reconnected{}}); });
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(json_member(server_->frames_of(n).at(1), "txid"), "1");
  EXPECT_EQ(joined.client.session()->name, "Ann");
  EXPECT_EQ(joined.client.session()->client_id, "u1");
}

TEST_F(SessionTest, EveryFailedJoinClosesItsConnection) {
  // Each case pairs a server reply with the error kind the join must return; the non-UTF-8 name is
  // given a default reply because it fails before anything is sent.
  struct Case {
    const char* name;
    Reply reply;
    std::string user_name;
    OrvoError::Kind kind;
  } cases[] = {
      {"ERROR", {Answer::Error, 4009}, "Ann", OrvoError::Kind::ServerError},
      {"DISCONNECTED", {Answer::Disconnected}, "Ann", OrvoError::Kind::NetworkError},
      {"another kind", {Answer::WrongKind}, "Ann", OrvoError::Kind::UnknownProtocol},
      {"no reply", {Answer::Silence}, "Ann", OrvoError::Kind::RequestTimeout},
      {"a name that is not UTF-8", {}, "A\xffn", OrvoError::Kind::NetworkError},
  };
  auto t = timings();
  t.reply_timeout = 1s;  // long enough for a loaded machine, short for the silent cases
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Each case installs its JOIN reply before its own join, so the i-th case's connection is
    // connection i, which wait_peer_closed(i) and frames_of(i) rely on.
    server_->set_reply("JOIN", c.reply, 1);
    auto joined = rt_.run([&] {
      return OrvoClient::join(c.user_name, "u1", kUserToken, kRoomToken,
                              SignalEnv::custom(server_->url()), t);
    });
    ASSERT_FALSE(joined) << c.name;
    EXPECT_EQ(joined.error().kind(), c.kind) << c.name << ": " << joined.error().display();
    // Every failure path, the timeout and the encoding error included, must close the socket it
    // opened, and the server must see that close.
    EXPECT_TRUE(server_->wait_peer_closed(i)) << c.name << ": the connection was left open";
    // Only a valid name gets as far as sending; the non-UTF-8 name fails before its JOIN frame is
    // written, so its connection has no frames.
    EXPECT_EQ(server_->frames_of(i).size(), c.user_name == "Ann" ? 1u : 0u) << c.name;
  }
  server_->set_reply("JOIN", {}, 0);
  // Only the silent case waits out the reply deadline, so the receiver time-out line must appear
  // exactly once across all five cases.
  EXPECT_EQ(count_logs("INFO orvo::channel Teceiver timeout !!!!!"), 1u);
}

// A join is abandoned when the runtime it runs on goes while it waits for
// the server: its connection must not stay open behind it.
TEST_F(SessionTest, AJoinAbandonedWhileItWaitsLeavesNoConnectionOpen) {
  // With no reply the join stays waiting, so the runtime is destroyed mid-wait rather than after
  // an outcome.
  server_->set_reply("JOIN", {Answer::Silence}, 1);
  auto abandoned = std::make_unique<pelora::tests::Runtime>();
  auto outcome = abandoned->spawn([this] {
    return OrvoClient::join("Ann", "u1", kUserToken, kRoomToken, SignalEnv::custom(server_->url()),
                            timings());
  });
  // Waiting until the JOIN request has arrived ensures the join is already waiting on the server,
  // not still connecting, when the runtime goes.
  ASSERT_TRUE(server_->wait_request("JOIN"));
  // Destroying the runtime drops the pending task; that teardown alone must close the join's
  // connection.
  abandoned.reset();
  EXPECT_TRUE(server_->wait_peer_closed(0)) << "the abandoned join's connection was left open";
  // The future throws std::future_error because its task was destroyed before it could produce a
  // result.
  EXPECT_THROW(outcome.get(), std::future_error) << "the join was not abandoned";
  server_->set_reply("JOIN", {}, 0);
}

TEST_F(SessionTest, PresetEnvironmentsReachTheirHostsThroughTheHostMapping) {
  const std::vector<std::string> hosts{"signal-alpha.pelora.net", "signal-stage.pelora.net",
                                       "signal.pelora.net"};
  // The certificate is issued for all three host names, so TLS succeeds whichever preset picks
  // which host.
  pelora::tests::SignalServer mapped(ca_.issue({.names = hosts}));
  const auto root = dir_ / "root";
  std::filesystem::create_directories(root);
  ::setenv("PELORA_PLATFORM_ROOT", root.c_str(), 1);
  pelora::tests::InternetSettings settings;
  settings.hosts = hosts;
  settings.port = mapped.port();
  pelora::tests::write_internet_settings(root, settings);
  // Presets 0 to 5 map two at a time onto the hosts: env / 2 gives host 0 for presets 0 and 1,
  // host 1 for 2 and 3, and host 2 for 4 and 5. For example, preset 3 must send Host
  // signal-stage.pelora.net.
  for (std::uint8_t env = 0; env < 6; ++env) {
    auto joined = rt_.run([&] {
      return OrvoClient::join("Ann", "u1", kUserToken, kRoomToken, SignalEnv::preset(env),
                              timings());
    });
    ASSERT_TRUE(joined) << int(env) << ": " << joined.error().display();
    // upgrades() keeps each websocket upgrade in arrival order, so index env is this iteration's
    // request.
    EXPECT_EQ(mapped.upgrades().at(env).header("Host"), hosts[env / 2]) << int(env);
    EXPECT_EQ(mapped.upgrades().at(env).target, "/signal");
    // Each client is closed before the next preset joins, so only one of them is connected at a
    // time.
    rt_.run([&] { return joined->client.close(); });
  }
  // There is no seventh preset.
  auto none = rt_.run([&] {
    return OrvoClient::join("Ann", "u1", kUserToken, kRoomToken, SignalEnv::preset(7), timings());
  });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Connect to server() failed Invalid orvo url");
  // Preset 7 fails before connecting, so only the six successful joins are counted.
  EXPECT_EQ(mapped.connections(), 6u);
  ::unsetenv("PELORA_PLATFORM_ROOT");
}

TEST_F(SessionTest, LeaveLogsItsOneOutcomeAndClosesWhateverHappened) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: the connection is lost before the leave
    std::string logged;
  } cases[] = {
      // First, while no other receive service has ended.
      {"connection lost", std::nullopt, "INFO orvo Network error"},
      {"LEFT", Reply{}, R"(INFO orvo Left(Left { user_id: UserId("u1") }))"},
      {"ERROR", Reply{Answer::Error, 4001}, "INFO orvo 4001 No Such Room"},
      {"another kind", Reply{Answer::WrongKind}, R"(INFO orvo CustomEventAck()"},
      {"no reply", Reply{Answer::Silence}, "INFO orvo Request timeout"},
  };
  auto t = timings();
  t.reply_timeout = 1s;  // long enough for a loaded machine, short for the silent cases
  // Each case joins afresh, so its leave acts on a connection that no earlier case touched.
  for (const auto& c : cases) {
    auto joined = join(t);
    const auto n = server_->connections() - 1;
    if (c.reply) {
      server_->set_reply("LEAVE", *c.reply, 1);
    } else {
      // lose_connection waits for the quit count to exceed 0, so it would return at once in any
      // later case; that is why this case must stay first.
      lose_connection(0);
    }
    // Lines from before the leave are skipped by index, so only the lines the leave produced are
    // collected.
    const auto seen = logs().size();
    rt_.run([&] { return joined.client.leave(); });
    std::vector<std::string> orvo_lines;
    for (std::size_t i = seen; i < logs().size(); ++i)
      if (logs()[i].starts_with("INFO orvo ")) orvo_lines.push_back(logs()[i]);
    // The trailing space in "INFO orvo " leaves out targets such as orvo::channel, whose lines
    // start "INFO orvo::"; exactly one line from the bare target must appear, whatever the
    // outcome.
    ASSERT_EQ(orvo_lines.size(), 1u) << c.name;
    EXPECT_TRUE(orvo_lines[0].starts_with(c.logged)) << c.name << ": " << orvo_lines[0];
    EXPECT_TRUE(joined.client.is_closed()) << c.name;
    if (c.reply) {
      // With a reply set, the connection was still up, so LEAVE must be the last frame on it and
      // the server must see the close.
      EXPECT_TRUE(server_->wait_peer_closed(n)) << c.name;
      EXPECT_EQ(json_member(server_->frames_of(n).back(), "event"), "LEAVE") << c.name;
    }
    // Leave again: nothing sent, logged or closed.
    const auto frames = server_->frames().size();
    const auto lines = logs().size();
    rt_.run([&] { return joined.client.leave(); });
    // The count covers the frames of all connections, so the second leave may not send on any of
    // them.
    EXPECT_EQ(server_->frames().size(), frames) << c.name;
    for (std::size_t i = lines; i < logs().size(); ++i) {
      EXPECT_FALSE(logs()[i].starts_with("INFO orvo ")) << logs()[i];
      // "Try" rules out send attempts, whose log lines begin "Try send:".
      EXPECT_EQ(logs()[i].find("Try"), std::string::npos) << logs()[i];
    }
  }
  // Across all five cases and both leaves in each, no captured line may contain the room token.
  for (const auto& line : logs()) EXPECT_EQ(line.find(kRoomToken), std::string::npos) << line;
}

TEST_F(SessionTest, NotifyThatCannotBeSentIsANetworkErrorAndTheClientStaysOpen) {
  auto joined = join();
  // The connection is gone while the client is still open, so the notify fails on sending rather
  // than on the closed check.
  lose_connection(0);
  auto sent = rt_.run([&] {
    return joined.client.change_stream("sub-1", "cam-7", "bob", data::SpatialLayer::High);
  });
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), OrvoError::Kind::NetworkError);
  // find_log returns -1 when nothing matches; the error is logged as a failed notify, never as a
  // failed request, so change_stream takes the notify path.
  EXPECT_GE(find_log("ERROR orvo::orvo_client [Send notify error] "), 0);
  EXPECT_LT(find_log("[Send request error]"), 0);
  // A failed send does not close the client; only the explicit close does, after which the answer
  // is refused with AlreadyClosed without touching the connection.
  EXPECT_FALSE(joined.client.is_closed());

  rt_.run([&] { return joined.client.close(); });
  auto refused =
      rt_.run([&] { return joined.client.send_subscribe_answer("sub-1", "v=0", false); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), OrvoError::Kind::AlreadyClosed);
}

}  // namespace
}  // namespace orvo::testing
