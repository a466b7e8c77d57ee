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
  void SetUp() override {
    SessionTest::SetUp();
    ctx_.emplace(webrtc_async::PeerConnectionContext::create(0, 0, "").value());
    mova_test_clear_call_log();
    tasks_before_ = runner::alive_tasks(rt_.executor());
  }
  // The test has dropped every conference handle by now.
  void TearDown() override {
    EXPECT_TRUE(wait_tasks_ended()) << "a conference task is still running";
    for (void* r : renders_) release_ref_count(r);
    renders_.clear();
    ctx_.reset();
    EXPECT_TRUE(webrtc_async::testing::all_released());
    EXPECT_EQ(webrtc_async::testing::faults(), "");
    for (const auto& line : logs()) {
      EXPECT_EQ(line.find(orvo::testing::kRoomToken), std::string::npos) << line;
      EXPECT_EQ(line.find(orvo::testing::kUserToken), std::string::npos) << line;
    }
    mova_test_reset();
    SessionTest::TearDown();
  }

  static runner::Timings conference_timings() {
    auto t = timings();
    t.reply_timeout = 2s;
    t.connect_timeout = 2s;
    t.close_timeout = 1s;
    t.stats_interval = 200ms;
    t.recovery_window = 3s;
    t.recovery_pause = 100ms;
    return t;
  }

  std::shared_ptr<RecordingListener> listener_for() { return std::make_shared<RecordingListener>(); }

  // Joins as `user_id` (display name the same) with the test's tokens.
  ClientResult<Conference::Joined> try_join_as(std::string user_id,
                                               std::shared_ptr<ConferenceListener> listener,
                                               runner::Timings t = conference_timings()) {
    return rt_.run([&] {
      return Conference::join(*ctx_, {user_id, user_id, orvo::testing::kUserToken,
                                      orvo::testing::kRoomToken, ""},
                              orvo::SignalEnv::custom(server_->url()), std::move(listener), t);
    });
  }
  std::optional<Conference::Joined> join_as(std::string user_id,
                                            std::shared_ptr<ConferenceListener> listener,
                                            runner::Timings t = conference_timings()) {
    auto joined = try_join_as(std::move(user_id), std::move(listener), t);
    if (!joined) {
      ADD_FAILURE() << joined.error().display();
      return std::nullopt;
    }
    return std::move(*joined);
  }

  // Every task started since SetUp has ended (the conferences left).
  bool wait_tasks_ended(std::chrono::milliseconds timeout = 5s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (runner::alive_tasks(rt_.executor()) > tasks_before_ &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    return runner::alive_tasks(rt_.executor()) <= tasks_before_;
  }

  // Waits for a listener call whose "name args" is `line`.
  static bool wait_line(const RecordingListener& listener, const std::string& line,
                        std::chrono::milliseconds timeout = 5s) {
    return listener.wait_for(
        [&](const RecordingListener::Calls& calls) {
          return std::any_of(calls.begin(), calls.end(),
                             [&](const ListenerCall& c) { return c.line() == line; });
        },
        timeout);
  }
  // Waits until `n` calls named `name` have come.
  static bool wait_calls(const RecordingListener& listener, const std::string& name, std::size_t n,
                         std::chrono::milliseconds timeout = 5s) {
    return listener.wait_for([&](const RecordingListener::Calls& c) { return count(c, name) >= n; },
                             timeout);
  }
  static std::size_t count(const RecordingListener::Calls& calls, const std::string& name) {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const ListenerCall& c) { return c.name == name; }));
  }
  // The "name args" of every call named `name`, in call order.
  static std::vector<std::string> lines_of(const RecordingListener& listener, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& c : listener.calls())
      if (c.name == name) out.push_back(c.line());
    return out;
  }

  // The "event" of every frame connection `connection` sent, candidates and
  // pongs left out.
  std::vector<std::string> kinds_of(std::size_t connection) const {
    std::vector<std::string> out;
    for (const auto& f : server_->frames_of(connection)) {
      auto event = json_member(f, "event").value_or("?");
      if (event != "ICE_CANDIDATE" && event != "PONG") out.push_back(event);
    }
    return out;
  }
  std::size_t count_kind(std::size_t connection, const std::string& kind) const {
    auto all = kinds_of(connection);
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), kind));
  }
  // Waits until connection `connection` has sent `n` frames of `kind`.
  bool wait_kind(std::size_t connection, const std::string& kind, std::size_t n = 1,
                 std::chrono::milliseconds timeout = 5s) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (count_kind(connection, kind) < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    return count_kind(connection, kind) >= n;
  }

  // Waits until connection `connection` has sent a frame that holds `part`.
  bool wait_frame_with(std::size_t connection, const std::string& part,
                       std::chrono::milliseconds timeout = 5s) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const auto& f : server_->frames_of(connection))
        if (f.find(part) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  // A model renderer; the fixture keeps one reference until the test's end.
  void* new_renderer() {
    renders_.push_back(mova_test_new_renderer());
    return renders_.back();
  }
  // A reference of the engine's own.
  static webrtc::RtcObject object(void* render) { return webrtc::RtcObject::adopt(render); }
  static std::uint64_t frames_of(void* render) { return webrtc_async::testing::renderer_frames(render); }
  static bool wait_frames(void* render) { return webrtc_async::testing::wait_renderer_frames(render); }

  std::optional<webrtc_async::PeerConnectionContext> ctx_;
  std::vector<void*> renders_;
  std::size_t tasks_before_ = 0;
};

}  // namespace orvo_client::testing
