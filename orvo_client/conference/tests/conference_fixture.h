// What the conference tests share: the local wss signalling server with its
// room model and pushes, the media library's model, scaled-down timings, a
// join as any user with a recording listener, model renderers, and waits
// with a deadline for listener calls, wire frames and the end of every
// task the conferences started.
//
//   auto listener = listener_for();
//   auto ann = join_as("ann", listener);
//   ASSERT_TRUE(ann);
//   server_->push(0, pelora::tests::server_event::...);
//   EXPECT_TRUE(wait_line(*listener, "on_user_left bob"));
//   rt_.run([&] { return ann->conference.leave(); });
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvo/session/tests/session_fixture.h"
#include "orvo_client/conference/conference.h"
#include "orvo_client/tests/recording_listener.h"
#include "platform/mova_rtc/mova_rtc.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "runner/spawn.h"
#include "webrtc_async/tests/model.h"

namespace orvo_client::testing {

using namespace std::chrono_literals;
using pelora::tests::Answer;
using pelora::tests::json_member;
using pelora::tests::Reply;

class ConferenceTest : public orvo::testing::SessionTest {
 protected:
  void SetUp() override;
  // The test has dropped every conference handle by now.
  void TearDown() override;

  static runner::Timings conference_timings();

  std::shared_ptr<RecordingListener> listener_for() { return std::make_shared<RecordingListener>(); }

  // Joins as `user_id` (display name the same) with the test's tokens.
  ClientResult<Conference::Joined> try_join_as(std::string user_id,
                                               std::shared_ptr<ConferenceListener> listener,
                                               runner::Timings t = conference_timings());
  std::optional<Conference::Joined> join_as(std::string user_id,
                                            std::shared_ptr<ConferenceListener> listener,
                                            runner::Timings t = conference_timings());

  // Every task started since SetUp has ended (the conferences left).
  bool wait_tasks_ended(std::chrono::milliseconds timeout = 5s);

  // Waits for a listener call whose "name args" is `line`.
  static bool wait_line(const RecordingListener& listener, const std::string& line,
                        std::chrono::milliseconds timeout = 5s);
  // Waits until `n` calls named `name` have come.
  static bool wait_calls(const RecordingListener& listener, const std::string& name, std::size_t n,
                         std::chrono::milliseconds timeout = 5s);
  static std::size_t count(const RecordingListener::Calls& calls, const std::string& name);
  // The "name args" of every call named `name`, in call order.
  static std::vector<std::string> lines_of(const RecordingListener& listener,
                                           const std::string& name);

  // The "event" of every frame connection `connection` sent, candidates and
  // pongs left out.
  std::vector<std::string> kinds_of(std::size_t connection) const;
  std::size_t count_kind(std::size_t connection, const std::string& kind) const;
  // Waits until connection `connection` has sent `n` frames of `kind`.
  bool wait_kind(std::size_t connection, const std::string& kind, std::size_t n = 1,
                 std::chrono::milliseconds timeout = 5s) const;

  // Waits until connection `connection` has sent a frame that holds `part`.
  bool wait_frame_with(std::size_t connection, const std::string& part,
                       std::chrono::milliseconds timeout = 5s) const;

  // A model renderer; the fixture keeps one reference until the test's end.
  void* new_renderer();
  // A reference of the engine's own.
  static webrtc::RtcObject object(void* render) { return webrtc::RtcObject::adopt(render); }
  static std::uint64_t frames_of(void* render) { return webrtc_async::testing::renderer_frames(render); }
  static bool wait_frames(void* render) { return webrtc_async::testing::wait_renderer_frames(render); }

  std::optional<webrtc_async::PeerConnectionContext> ctx_;
  std::vector<void*> renders_;
  std::size_t tasks_before_ = 0;
};

}  // namespace orvo_client::testing
