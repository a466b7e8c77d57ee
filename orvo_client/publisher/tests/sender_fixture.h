// What the sender tests share: a joined client against the local wss server,
// the media-library model's connections, a recording listener and the
// conference's pause flag; helpers to look into a sender between operations
// and to wait for frames, reports and log lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "orvo/publisher/tests/publisher_fixture.h"
#include "orvo_client/publisher/sender.h"
#include "orvo_client/tests/recording_listener.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "runner/spawn.h"
#include "webrtc_async/tests/model.h"

namespace orvo_client::testing {

using namespace std::chrono_literals;
using pelora::tests::json_member;

// A failed status, for a scripted call of the media library.
inline constexpr std::int64_t kFailed = 2;

class SenderTest : public orvo::testing::PublisherTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The parts of one sender over a freshly joined client.
  SenderInner::Parts parts(runner::Timings t = timings());
  // After the test dropped its last handle: the sender's task has ended.
  void end_sender();

  // Another client, server and listener for the next case of a table.
  void next_case();
  bool wait_log_starting(const std::string& start);
  // Whether `done()` holds within `within`, asked every few milliseconds.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = 5s);

  // Runs `f` (SenderInner& -> awaitable<R>) on the sender's task.
  template <class F>
  auto on_sender(const SenderAddress& address, F f) {
    auto result = rt_.run([&] { return address.request(std::move(f)); });
    EXPECT_TRUE(result) << "the sender's task is gone";
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }
  std::optional<std::uint64_t> pc_id(const SenderAddress& address);
  std::string session_id(const SenderAddress& address);
  bool enabled(const SenderAddress& address);

  // The arguments of every call of listener method `name`, in order.
  std::vector<std::string> reports(const std::string& name) const;
  bool wait_reports(const std::string& name, std::vector<std::string> want) const;
  std::vector<std::string> wait_frames_of(const std::string& kind, std::size_t n);
  // The kinds of the frames after the first `n`, candidates left out.
  std::vector<std::string> kinds_since(std::size_t n) const;
  // Whether every MEDIA_STATE so far carried `media`, in order.
  std::vector<bool> media_states_carry(const std::vector<std::string>& media);
  // The names of the connection's calls, in order, its statistics reads left
  // out: those come on the sender's own period (the first as soon as there is
  // a connection), so load decides where among the others they fall.
  static std::vector<std::string> pc_call_names(std::uint64_t pc_id);
  static std::size_t count_calls(std::uint64_t pc_id, const std::string& name);
  static orvo::data::Hangup hangup(std::string session_id, bool retryable);
  static std::shared_ptr<const RecoveredSessionIds> kept(std::vector<std::string> ids);
  // Waits until the sender has handled everything queued before this call.
  void settle(const SenderAddress& address);

  std::optional<webrtc_async::PeerConnectionContext> ctx_;
  std::optional<orvo::JoinResult> joined_;
  std::optional<CandidateSender> candidates_;
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  std::pair<runner::WatchSender<bool>, runner::WatchReceiver<bool>> pause_ = runner::watch(false);
  std::size_t tasks_before_ = 0;
  bool has_sender_ = false;
};

}  // namespace orvo_client::testing
