// What the sender tests share: a joined client against the local wss server,
// the media-library model's connections, a recording listener and the
// conference's pause flag; helpers to look into a sender between operations
// and to wait for frames, reports and log lines.
#pragma once

#include <gtest/gtest.h>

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

class SenderTest : public orvo::testing::PublisherTest {
 protected:
  void SetUp() override {
    PublisherTest::SetUp();
    ctx_.emplace(webrtc_async::PeerConnectionContext::create(0, 0, "").value());
  }
  void TearDown() override {
    ASSERT_FALSE(has_sender_) << "the test must end its sender with end_sender()";
    candidates_.reset();
    ctx_.reset();
    EXPECT_TRUE(webrtc_async::testing::all_released());
    EXPECT_EQ(webrtc_async::testing::faults(), "");
    mova_test_reset();
    PublisherTest::TearDown();
  }

  // The parts of one sender over a freshly joined client.
  SenderInner::Parts parts(runner::Timings t = timings()) {
    joined_.emplace(join_as("Ann", t));
    candidates_.emplace(rt_.executor(), joined_->client, "cand-id");
    tasks_before_ = runner::alive_tasks(rt_.executor());
    has_sender_ = true;
    return {*ctx_, joined_->client, candidates_->clone(), ListenerWrap(listener_), pause_.second};
  }
  // After the test dropped its last handle: the sender's task has ended.
  void end_sender() {
    has_sender_ = false;
    auto until = std::chrono::steady_clock::now() + 5s;
    while (runner::alive_tasks(rt_.executor()) > tasks_before_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    EXPECT_LE(runner::alive_tasks(rt_.executor()), tasks_before_) << "the sender's task is still running";
  }

  // Another client, server and listener for the next case of a table.
  void next_case() {
    joined_.reset();
    candidates_.reset();
    mova_test_clear_call_log();
    server_ = std::make_unique<pelora::tests::SignalServer>(ca_.issue({}));
    listener_ = std::make_shared<RecordingListener>();
  }
  bool wait_log_starting(const std::string& start) {
    auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      for (const auto& l : logs())
        if (l.starts_with(start)) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  // Runs `f` (SenderInner& -> awaitable<R>) on the sender's task.
  template <class F>
  auto on_sender(const SenderAddress& address, F f) {
    auto result = rt_.run([&] { return address.request(std::move(f)); });
    EXPECT_TRUE(result) << "the sender's task is gone";
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }
  std::optional<std::uint64_t> pc_id(const SenderAddress& address) {
    return on_sender(address, [](SenderInner& s) -> asio::awaitable<std::optional<std::uint64_t>> {
      co_return s.publisher.pc_id();
    });
  }
  std::string session_id(const SenderAddress& address) {
    return on_sender(address, [](SenderInner& s) -> asio::awaitable<std::string> {
      auto* p = s.publisher.signal_publisher.publication();
      co_return p ? p->session_id : std::string();
    });
  }
  bool enabled(const SenderAddress& address) {
    return on_sender(address, [](SenderInner& s) -> asio::awaitable<bool> { co_return s.publisher.enabled; });
  }

  // The arguments of every call of listener method `name`, in order.
  std::vector<std::string> reports(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& c : listener_->calls())
      if (c.name == name) out.push_back(c.args);
    return out;
  }
  bool wait_reports(const std::string& name, std::vector<std::string> want) const {
    listener_->wait_for([&](const RecordingListener::Calls& calls) {
      std::vector<std::string> got;
      for (const auto& c : calls)
        if (c.name == name) got.push_back(c.args);
      return got == want;
    });
    EXPECT_EQ(reports(name), want);
    return reports(name) == want;
  }
  std::vector<std::string> wait_frames_of(const std::string& kind, std::size_t n) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (frames(kind).size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    return frames(kind);
  }
  // The kinds of the frames after the first `n`, candidates left out.
  std::vector<std::string> kinds_since(std::size_t n) const {
    auto all = kinds();
    std::vector<std::string> out(all.begin() + static_cast<long>(std::min(n, all.size())), all.end());
    std::erase(out, "ICE_CANDIDATE");
    return out;
  }
  // Whether every MEDIA_STATE so far carried `media`, in order.
  std::vector<bool> media_states_carry(const std::vector<std::string>& media) {
    auto sent = frames("MEDIA_STATE");
    std::vector<bool> out;
    for (std::size_t i = 0; i < sent.size() && i < media.size(); ++i)
      out.push_back(sent[i].find("\"media\":" + media[i]) != std::string::npos);
    if (sent.size() != media.size()) out.push_back(false);
    return out;
  }
  static std::vector<std::string> pc_call_names(std::uint64_t pc_id) {
    std::string log(1 << 16, '\0');
    log.resize(std::min(mova_test_pc_call_log(static_cast<std::uint32_t>(pc_id), log.data(), log.size()),
                        log.size() - 1));
    std::vector<std::string> out;
    for (std::size_t at = 0; at < log.size();) {
      auto end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      if (end > at) out.push_back(log.substr(at, log.find(' ', at) - at));
      at = end + 1;
    }
    return out;
  }
  static std::size_t count_calls(std::uint64_t pc_id, const std::string& name) {
    return std::ranges::count(pc_call_names(pc_id), name);
  }
  static orvo::data::Hangup hangup(std::string session_id, bool retryable) {
    return {{"u1"}, {std::move(session_id)}, "scripted", retryable};
  }
  static std::shared_ptr<const RecoveredSessionIds> kept(std::vector<std::string> ids) {
    return std::make_shared<const RecoveredSessionIds>(ids.begin(), ids.end());
  }
  // Waits until the sender has handled everything queued before this call.
  void settle(const SenderAddress& address) {
    on_sender(address, [](SenderInner&) -> asio::awaitable<void> { co_return; });
  }

  std::optional<webrtc_async::PeerConnectionContext> ctx_;
  std::optional<orvo::JoinResult> joined_;
  std::optional<CandidateSender> candidates_;
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  std::pair<runner::WatchSender<bool>, runner::WatchReceiver<bool>> pause_ = runner::watch(false);
  std::size_t tasks_before_ = 0;
  bool has_sender_ = false;
};

}  // namespace orvo_client::testing
