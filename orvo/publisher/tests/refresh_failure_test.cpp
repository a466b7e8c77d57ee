// A video refresh whose second request is refused: the first went through,
// the resend mark stays, and the next sync sends the unmuted video again.
#include <gtest/gtest.h>

#include "orvo/publisher/signal_publisher.h"
#include "orvo/publisher/tests/publisher_fixture.h"

namespace orvo::publisher {
namespace {

using orvo::testing::PublisherTest;
using pelora::tests::json_member;
using namespace std::chrono_literals;

// The JSON object that follows `"name":` in `frame`, as written.
std::string raw_object(const std::string& frame, const std::string& name) {
  // Only the first occurrence of the quoted name followed by a colon is used; an absent name gives
  // an empty result.
  auto at = frame.find("\"" + name + "\":");
  if (at == std::string::npos) return "";
  // If no '{' follows the key, at becomes npos and the loop never runs, so the result is empty.
  at = frame.find('{', at);
  int depth = 0;
  for (auto i = at; i < frame.size(); ++i) {
    // Example: for {"video":{"mute":true}} depth goes 1, 2, 1, 0, and the substring ends at the
    // brace where depth returns to zero.
    depth += frame[i] == '{' ? 1 : frame[i] == '}' ? -1 : 0;
    if (depth == 0) return frame.substr(at, i - at + 1);
  }
  return "";
}

TEST_F(PublisherTest, ARefreshWhoseSecondRequestFailsKeepsTheResendMark) {
  auto joined = join_as();
  SignalPublisher p(joined.client, data::PublisherType::Screen, 1, true, true);
  // The video wish is unmuted before PUBLISH, so the refresh has an unmuted video to send again
  // after the muted one.
  rt_.run([&] { return p.update_media_state(true, false); });
  auto ack = rt_.run([&] { return p.publish(); });
  ASSERT_TRUE(ack) << ack.error().display();
  const std::string sid = ack->session_id.value;
  ASSERT_FALSE(p.publication()->media_state_unsent);

  // The test answers the two requests: the first acknowledged, the second refused.
  server_->set_answering(false);
  // Passing before and then before + 1 to wait_request makes each call wait for the next new
  // MEDIA_STATE.
  const auto before = frames("MEDIA_STATE").size();
  auto refreshed = rt_.spawn([&] { return p.refresh_video_media_state(); });
  auto first = server_->wait_request("MEDIA_STATE", before);
  ASSERT_TRUE(first);
  EXPECT_EQ(raw_object(*first, "media"), R"({"video":{"mute":true},"audio":{"mute":true}})");
  // The acknowledgement echoes the sent media object and txid, so the client pairs it with the
  // first request.
  server_->send(R"({"event":"MEDIA_STATE_ACK","userId":"u1","sessionId":")" + sid + R"(","media":)" +
                raw_object(*first, "media") + R"(,"txid":")" + *json_member(*first, "txid") + "\"}");
  auto second = server_->wait_request("MEDIA_STATE", before + 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(raw_object(*second, "media"), R"({"video":{"mute":false},"audio":{"mute":true}})");
  server_->send(R"({"event":"ERROR","code":4000,"reason":"scripted","txid":")" + *json_member(*second, "txid") +
                "\"}");
  // The bounded wait makes a refresh that never finishes fail the test instead of hanging it.
  ASSERT_EQ(refreshed.wait_for(10s), std::future_status::ready);
  auto failed = refreshed.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), OrvoError::Kind::ServerError);
  // The refused second request leaves the unmuted video marked as unsent.
  EXPECT_TRUE(p.publication()->media_state_unsent) << "the unmuted video is still owed";
  EXPECT_EQ(p.publication()->video, MuteFlag{false}) << "the stored state never changes";

  server_->set_answering(true);
  rt_.run([&] { return p.sync_media_state(); });
  auto sent = frames("MEDIA_STATE");
  // Three new frames: the muted and unmuted requests of the refresh, then the one resend made by
  // sync_media_state.
  ASSERT_EQ(sent.size(), before + 3);
  EXPECT_EQ(raw_object(sent.back(), "media"), R"({"video":{"mute":false},"audio":{"mute":true}})");
  EXPECT_FALSE(p.publication()->media_state_unsent);
}

}  // namespace
}  // namespace orvo::publisher
