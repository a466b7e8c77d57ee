/*
 * Implements the sender fixture's helpers. SetUp makes a peer-connection context for each test.
 * parts() joins a client, builds a candidate sender over it, records the executor's live task
 * count and marks a sender as live; end_sender() then waits up to 5 s for the count to fall back
 * to that mark. Most lookups run a coroutine on the sender's own task through on_sender, so they
 * see its state between operations. The other waits poll every 2 ms for up to 5 s.
 */
#include "orvo_client/publisher/tests/sender_fixture.h"

namespace orvo_client::testing {

void SenderTest::SetUp() {
  PublisherTest::SetUp();
  // value() asserts that the context was created; TearDown resets it before the model's release
  // check.
  ctx_.emplace(webrtc_async::PeerConnectionContext::create(0, 0, "").value());
}

void SenderTest::TearDown() {
  ASSERT_FALSE(has_sender_) << "the test must end its sender with end_sender()";
  // The candidate sender and the context are released before expect_released_and_reset, so that
  // check runs with nothing of this fixture still holding the model's objects.
  candidates_.reset();
  ctx_.reset();
  webrtc_async::testing::expect_released_and_reset();
  PublisherTest::TearDown();
}

SenderInner::Parts SenderTest::parts(runner::Timings t) {
  // The join and the candidate sender start their tasks before tasks_before_ is read, so
  // end_sender waits only for tasks started after this point, such as the sender's.
  joined_.emplace(join_as("Ann", t));
  candidates_.emplace(rt_.executor(), joined_->client, "cand-id");
  tasks_before_ = runner::alive_tasks(rt_.executor());
  has_sender_ = true;
  return {*ctx_, joined_->client, candidates_->clone(), ListenerWrap(listener_), pause_.second};
}

void SenderTest::end_sender() {
  // This is cleared before the wait, so a sender that outlives the 5 s wait fails only the
  // expectation below and not TearDown's check as well.
  has_sender_ = false;
  auto until = std::chrono::steady_clock::now() + 5s;
  while (runner::alive_tasks(rt_.executor()) > tasks_before_ &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  EXPECT_LE(runner::alive_tasks(rt_.executor()), tasks_before_)
      << "the sender's task is still running";
}

void SenderTest::next_case() {
  // Dropping the joined client and candidate sender lets the next parts() join against the new
  // server and listener; the cleared call log keeps earlier connections' calls out of
  // pc_call_names.
  joined_.reset();
  candidates_.reset();
  mova_test_clear_call_log();
  server_ = std::make_unique<pelora::tests::SignalServer>(ca_.issue({}));
  listener_ = std::make_shared<RecordingListener>();
}

bool SenderTest::wait_log_starting(const std::string& start) {
  auto until = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    for (const auto& l : logs())
      if (l.starts_with(start)) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
}

bool SenderTest::eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::optional<std::uint64_t> SenderTest::pc_id(const SenderAddress& address) {
  return on_sender(address, [](SenderInner& s) -> asio::awaitable<std::optional<std::uint64_t>> {
    co_return s.publisher.pc_id();
  });
}

std::string SenderTest::session_id(const SenderAddress& address) {
  return on_sender(address, [](SenderInner& s) -> asio::awaitable<std::string> {
    auto* p = s.publisher.signal_publisher.publication();
    co_return p ? p->session_id : std::string();
  });
}

bool SenderTest::enabled(const SenderAddress& address) {
  return on_sender(address,
                   [](SenderInner& s) -> asio::awaitable<bool> { co_return s.publisher.enabled; });
}

std::vector<std::string> SenderTest::reports(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& c : listener_->calls())
    if (c.name == name) out.push_back(c.args);
  return out;
}

bool SenderTest::wait_reports(const std::string& name, std::vector<std::string> want) const {
  // The wait's own outcome is not used; the list is read again after it, so a mismatch both fails
  // the test and returns false.
  listener_->wait_for([&](const RecordingListener::Calls& calls) {
    std::vector<std::string> got;
    for (const auto& c : calls)
      if (c.name == name) got.push_back(c.args);
    return got == want;
  });
  EXPECT_EQ(reports(name), want);
  return reports(name) == want;
}

std::vector<std::string> SenderTest::wait_frames_of(const std::string& kind, std::size_t n) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (frames(kind).size() < n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  return frames(kind);
}

std::vector<std::string> SenderTest::kinds_since(std::size_t n) const {
  auto all = kinds();
  // n is clamped to the frame count, so asking from 5 when only 3 frames exist gives an empty
  // list.
  std::vector<std::string> out(all.begin() + static_cast<long>(std::min(n, all.size())), all.end());
  std::erase(out, "ICE_CANDIDATE");
  return out;
}

std::vector<bool> SenderTest::media_states_carry(const std::vector<std::string>& media) {
  auto sent = frames("MEDIA_STATE");
  std::vector<bool> out;
  for (std::size_t i = 0; i < sent.size() && i < media.size(); ++i)
    out.push_back(sent[i].find("\"media\":" + media[i]) != std::string::npos);
  // A count mismatch appends one false: with three frames sent and two expected, the result is
  // {true, true, false}, so an all-true expectation fails.
  if (sent.size() != media.size()) out.push_back(false);
  return out;
}

std::vector<std::string> SenderTest::pc_call_names(std::uint64_t pc_id) {
  std::string log(1 << 16, '\0');
  // The length the model reports is capped one below the 64 KiB buffer, and each nonempty line
  // then contributes its first word, which is the call's name.
  log.resize(
      std::min(mova_test_pc_call_log(static_cast<std::uint32_t>(pc_id), log.data(), log.size()),
               log.size() - 1));
  std::vector<std::string> out;
  for (std::size_t at = 0; at < log.size();) {
    auto end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    if (end > at) out.push_back(log.substr(at, log.find(' ', at) - at));
    at = end + 1;
  }
  std::erase(out, "get_stats");
  return out;
}

std::size_t SenderTest::count_calls(std::uint64_t pc_id, const std::string& name) {
  return std::ranges::count(pc_call_names(pc_id), name);
}

orvo::data::Hangup SenderTest::hangup(std::string session_id, bool retryable) {
  return {{"u1"}, {std::move(session_id)}, "scripted", retryable};
}

std::shared_ptr<const RecoveredSessionIds> SenderTest::kept(std::vector<std::string> ids) {
  return std::make_shared<const RecoveredSessionIds>(ids.begin(), ids.end());
}

void SenderTest::settle(const SenderAddress& address) {
  on_sender(address, [](SenderInner&) -> asio::awaitable<void> { co_return; });
}

}  // namespace orvo_client::testing
