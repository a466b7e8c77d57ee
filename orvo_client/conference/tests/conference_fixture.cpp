/*
 * Implements the conference test fixture. SetUp builds the media context and records how many
 * runner tasks are already alive, so later waits can tell when the conferences' own tasks have
 * ended. TearDown waits for those tasks, releases the renderers and the context, and checks that
 * no log line carries either token. Joins run on the test runtime against the local server's URL.
 * The wait helpers poll every 2ms until their deadline.
 */
#include "orvo_client/conference/tests/conference_fixture.h"

namespace orvo_client::testing {

void ConferenceTest::SetUp() {
  SessionTest::SetUp();
  // Every join borrows this context as *ctx_, so it must outlive all conferences the test opens.
  ctx_.emplace(webrtc_async::PeerConnectionContext::create(0, 0, "").value());
  mova_test_clear_call_log();
  // This baseline covers the tasks the session fixture already runs, so wait_tasks_ended compares
  // against it rather than zero.
  tasks_before_ = runner::alive_tasks(rt_.executor());
}

void ConferenceTest::TearDown() {
  // This check runs before the context is reset, so no conference task can still be using it.
  EXPECT_TRUE(wait_tasks_ended()) << "a conference task is still running";
  for (void* r : renders_) release_ref_count(r);
  renders_.clear();
  ctx_.reset();
  // The context is dropped first so this check can expect every model object to be released.
  webrtc_async::testing::expect_released_and_reset();
  for (const auto& line : logs()) {
    EXPECT_EQ(line.find(orvo::testing::kRoomToken), std::string::npos) << line;
    EXPECT_EQ(line.find(orvo::testing::kUserToken), std::string::npos) << line;
  }
  SessionTest::TearDown();
}

runner::Timings ConferenceTest::conference_timings() {
  auto t = timings();
  // A 2s reply timeout stays under the helpers' 5s default waits, so a timed-out request still
  // shows within a test's wait.
  t.reply_timeout = 2s;
  t.connect_timeout = 2s;
  t.close_timeout = 1s;
  t.stats_interval = 200ms;
  t.recovery_window = 3s;
  t.recovery_pause = 100ms;
  return t;
}

ClientResult<Conference::Joined> ConferenceTest::try_join_as(
    std::string user_id, std::shared_ptr<ConferenceListener> listener, runner::Timings t) {
  return rt_.run([&] {
    // The user id serves as both the id and the display name.
    return Conference::join(
        *ctx_, {user_id, user_id, orvo::testing::kUserToken, orvo::testing::kRoomToken, ""},
        orvo::SignalEnv::custom(server_->url()), std::move(listener), t);
  });
}

std::optional<Conference::Joined> ConferenceTest::join_as(
    std::string user_id, std::shared_ptr<ConferenceListener> listener, runner::Timings t) {
  auto joined = try_join_as(std::move(user_id), std::move(listener), t);
  // Failure only records a nonfatal failure and returns nullopt, so callers must ASSERT_TRUE on
  // the result.
  if (!joined) {
    ADD_FAILURE() << joined.error().display();
    return std::nullopt;
  }
  return std::move(*joined);
}

bool ConferenceTest::wait_tasks_ended(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (runner::alive_tasks(rt_.executor()) > tasks_before_ &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  // This final check also passes when the count reached the baseline exactly at the deadline.
  return runner::alive_tasks(rt_.executor()) <= tasks_before_;
}

bool ConferenceTest::wait_line(const RecordingListener& listener, const std::string& line,
                               std::chrono::milliseconds timeout) {
  return listener.wait_for(
      [&](const RecordingListener::Calls& calls) {
        return std::any_of(calls.begin(), calls.end(),
                           [&](const ListenerCall& c) { return c.line() == line; });
      },
      timeout);
}

bool ConferenceTest::wait_calls(const RecordingListener& listener, const std::string& name,
                                std::size_t n, std::chrono::milliseconds timeout) {
  return listener.wait_for([&](const RecordingListener::Calls& c) { return count(c, name) >= n; },
                           timeout);
}

std::size_t ConferenceTest::count(const RecordingListener::Calls& calls, const std::string& name) {
  // Matches on the name only; the call's arguments are ignored.
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(), [&](const ListenerCall& c) { return c.name == name; }));
}

std::vector<std::string> ConferenceTest::lines_of(const RecordingListener& listener,
                                                  const std::string& name) {
  std::vector<std::string> out;
  for (const auto& c : listener.calls())
    if (c.name == name) out.push_back(c.line());
  return out;
}

std::vector<std::string> ConferenceTest::kinds_of(std::size_t connection) const {
  std::vector<std::string> out;
  for (const auto& f : server_->frames_of(connection)) {
    // A frame without an event member counts as "?".
    auto event = json_member(f, "event").value_or("?");
    // Dropping these lets a test compare the sequence exactly, e.g. {"JOIN"} for a refused join.
    if (event != "ICE_CANDIDATE" && event != "PONG") out.push_back(event);
  }
  return out;
}

std::size_t ConferenceTest::count_kind(std::size_t connection, const std::string& kind) const {
  auto all = kinds_of(connection);
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), kind));
}

bool ConferenceTest::wait_kind(std::size_t connection, const std::string& kind, std::size_t n,
                               std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (count_kind(connection, kind) < n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  return count_kind(connection, kind) >= n;
}

bool ConferenceTest::wait_frame_with(std::size_t connection, const std::string& part,
                                     std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const auto& f : server_->frames_of(connection))
      if (f.find(part) != std::string::npos) return true;
    // The frames are scanned before the deadline check, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
}

void* ConferenceTest::new_renderer() {
  // The fixture keeps this reference until TearDown releases it, so the pointer stays valid for
  // the whole test.
  renders_.push_back(mova_test_new_renderer());
  return renders_.back();
}

}  // namespace orvo_client::testing
