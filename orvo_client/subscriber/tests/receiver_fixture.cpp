/*
 * Implements the receiver tests' shared fixture: a conference task that records each receive-state
 * report as a journal line, a set-up that shortens the stats and layer-climb timings, and helpers
 * that poll for states, listener reports and per-connection calls. The receiving end of a mailbox
 * feeds run_conference on the test runtime, its sending end is kept in conference_, and every
 * receiver built by parts reaches the conference through a downgraded address of that sender. The
 * polling helpers retry every 2 ms for up to 5 s.
 */
#include "orvo_client/subscriber/tests/receiver_fixture.h"

namespace orvo_client::testing {

asio::awaitable<void> RecordingConference::on_av_subscriber_event(AvSubscriberEvent event) {
  // The state is the last space-separated field of the line, which states() parses back.
  journal->add(std::to_string(event.receiver_id) + " " + event.user_id.value + " " +
               std::to_string(static_cast<int>(event.media_type)) + " " +
               std::to_string(event.state));
  co_return;
}

asio::awaitable<void> run_conference(runner::TaskReceiver<RecordingConference> mailbox,
                                     RecordingConference conference) {
  for (;;) {
    auto task = co_await mailbox.recv();
    // An empty receive ends the task; TearDown drops the sender in conference_ before the base
    // teardown.
    if (!task) break;
    co_await (*task)(conference);
  }
}

void ReceiverTest::SetUp() {
  // Set before the base set-up; with these values the climb wait spans four stats intervals, so
  // the camera test waits for 4 + 3 stats reports.
  t_.stats_interval = 150ms;
  t_.layer_climb_after = 600ms;
  MediaTest::SetUp();
  auto mailbox = runner::mailbox<RecordingConference>();
  runner::spawn(rt_.executor(), run_conference(std::move(mailbox.second), {states_}));
  conference_.emplace(std::move(mailbox.first));
}

void ReceiverTest::TearDown() {
  conference_.reset();
  // Releases the one reference new_renderer kept for each renderer.
  for (void* r : renders_) release_ref_count(r);
  MediaTest::TearDown();
}

void* ReceiverTest::new_renderer() {
  renders_.push_back(mova_test_new_renderer());
  return renders_.back();
}

AvReceiverParts ReceiverTest::parts(AvMediaType type, std::string user, std::string publisher,
                                    void* render, std::uint32_t max_layer, VideoLayer layer) {
  return {*ctx_,
          joined_->client,
          candidates_->clone(),
          ListenerWrap(listener_),
          av_event_sink(conference_->downgrade()),
          {std::move(user)},
          {std::move(publisher)},
          1,
          max_layer,
          layer,
          type,
          object(render),
          std::nullopt,
          pause_.second};
}

std::optional<std::uint64_t> ReceiverTest::pc_of(const AvReceiver& r) {
  return on_receiver(r, [](AvReceiverInner& s) -> asio::awaitable<std::optional<std::uint64_t>> {
    co_return s.pc_id();
  });
}

std::string ReceiverTest::session_of(const AvReceiver& r) {
  return on_receiver(r, [](AvReceiverInner& s) -> asio::awaitable<std::string> {
    const auto& sub = s.subscriber.subscriber().subscription();
    // An empty string when the receiver has no subscription.
    co_return sub ? sub->session_id.value : std::string();
  });
}

std::vector<int> ReceiverTest::states(std::uint64_t id, std::size_t n) {
  std::vector<int> out;
  auto until = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    out.clear();
    {
      std::lock_guard lock(states_->mutex);
      for (const auto& l : states_->lines)
        if (l.starts_with(std::to_string(id) + " "))
          out.push_back(std::stoi(l.substr(l.rfind(' ') + 1)));
    }
    // With n of 0 this returns at once; after 5 s it returns whatever has come, even fewer than n.
    if (out.size() >= n || std::chrono::steady_clock::now() > until) return out;
    std::this_thread::sleep_for(2ms);
  }
}

bool ReceiverTest::last_state_is(std::uint64_t id, int state) {
  auto until = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    auto got = states(id, 0);
    if (!got.empty() && got.back() == state) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
}

std::size_t ReceiverTest::count_reports(const std::string& name) const {
  std::size_t n = 0;
  for (const auto& c : listener_->calls()) n += c.name == name;
  return n;
}

bool ReceiverTest::wait_reports(const std::string& name, std::size_t n) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (count_reports(name) < n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  return count_reports(name) >= n;
}

std::size_t ReceiverTest::count_calls(std::uint64_t pc_id, const std::string& name) {
  std::string log(1 << 16, '\0');
  // The length is capped at one below the 64 KiB buffer, so a longer log is cut short.
  log.resize(
      std::min(mova_test_pc_call_log(static_cast<std::uint32_t>(pc_id), log.data(), log.size()),
               log.size() - 1));
  std::istringstream lines(log);
  std::size_t n = 0;
  // A call is counted when the first word of its line equals name exactly.
  for (std::string line; std::getline(lines, line);) n += line.substr(0, line.find(' ')) == name;
  return n;
}

orvo::data::Hangup ReceiverTest::hangup(std::string session_id, bool retryable) {
  return {{"carol"}, {std::move(session_id)}, "scripted", retryable};
}

RecoveredIds ReceiverTest::kept(std::vector<std::string> ids) {
  // Duplicate ids collapse into one set entry.
  return std::make_shared<const std::unordered_set<std::string>>(ids.begin(), ids.end());
}

std::size_t ReceiverTest::count_frames(std::string_view kind) {
  std::size_t n = 0;
  for (const auto& f : server_->frames()) n += json_member(f, "event") == kind;
  return n;
}

}  // namespace orvo_client::testing
