/*
 * Implements the media tests' fixture: owner actors that each run one media subscriber's tasks in
 * turn from a mailbox, a journal of what their event handlers did, and polling helpers over the
 * model's call log and the server's frames. make_owner has to come before start, pull, view or
 * close on an owner, because its first task is what puts the media subscriber in place. calls()
 * and wire() each consume what they return, so a later call sees only newer calls or frames.
 * requests_of and wait_destroyed read everything and consume nothing.
 */
#include "orvo_client/subscriber/tests/media_subscriber_fixture.h"

namespace orvo_client::testing {

// The lock is released before notifying, so a woken waiter can take it at once.
void Journal::add(std::string line) {
  {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  changed.notify_all();
}

// The predicate also checks lines already present, so a line added before the wait still counts;
// false only after the timeout.
bool Journal::wait_for(const std::string& line, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return changed.wait_for(
      lock, timeout, [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
}

// Gives journal entries such as "negotiation ok", or the error's display text in place of "ok".
std::string outcome(const ClientResult<void>& r) { return r ? "ok" : r.error().display(); }

std::optional<std::uint64_t> Owner::pc_id() const { return media ? media->pc_id() : std::nullopt; }

// Owners made with react off drop the event and journal nothing; PullTest relies on this so that
// only the test's own calls drive the subscriber.
asio::awaitable<void> Owner::on_negotiation_needed_event(std::uint32_t event_id) {
  if (!react) co_return;
  auto done = co_await media->on_negotiation_needed_event(event_id);
  journal->add("negotiation " + outcome(done));
}

asio::awaitable<void> Owner::on_ice_connection_change(IceConnectionState state) {
  if (!react) co_return;
  auto done = co_await media->on_ice_connection_change(state);
  // Journals entries such as "ice failed ok", which tests wait for.
  journal->add("ice " + std::string(webrtc::display(state)) + " " + outcome(done));
}

asio::awaitable<void> Owner::on_media_source_ended() { co_return; }

// Each task runs to completion before the next is taken, so tasks on one owner never interleave;
// the loop ends when recv yields nothing.
asio::awaitable<void> run_owner(runner::TaskReceiver<Owner> mailbox, Owner owner) {
  for (;;) {
    auto task = co_await mailbox.recv();
    if (!task) break;
    co_await (*task)(owner);
  }
}

void MediaTest::SetUp() {
  SessionTest::SetUp();
  server_->add_publisher({"cam-7", "bob", "normal"});
  server_->add_publisher({"scr-1", "carol", "screen"});
  // The context, the joined client and then the candidate sender, which needs the joined client.
  ctx_.emplace(webrtc_async::PeerConnectionContext::create(0, 0, "").value());
  joined_.emplace(join(t_));
  candidates_.emplace(rt_.executor(), joined_->client, "cand-1");
  // Clearing the log here keeps the setup's calls out of the first calls().
  mova_test_clear_call_log();
}

void MediaTest::TearDown() {
  // The owners go first, before the candidate sender and the context their subscribers were built
  // from; only then is the model checked.
  owners_.clear();
  candidates_.reset();
  ctx_.reset();
  webrtc_async::testing::expect_released_and_reset();
  SessionTest::TearDown();
}

OwnerHandle MediaTest::make_owner(MediaTarget target, bool react) {
  auto mailbox = runner::mailbox<Owner>();
  runner::spawn(rt_.executor(), run_owner(std::move(mailbox.second), Owner(journal_)));
  OwnerHandle owner = std::move(mailbox.first);
  auto weak = owner.downgrade();
  // The first task builds the subscriber with a weak handle to its own owner; on() waits for it,
  // so the subscriber exists when make_owner returns.
  on(owner, [=, this](Owner& o) -> asio::awaitable<void> {
    o.media.emplace(*ctx_, candidates_->clone(), weak, joined_->client, target);
    o.react = react;
    co_return;
  });
  owners_.push_back(owner);
  return owner;
}

ClientResult<bool> MediaTest::start(const OwnerHandle& o) {
  return on(o, [](Owner& s) { return s.media->start(); });
}

ClientResult<bool> MediaTest::pull(const OwnerHandle& o) {
  return on(o, [](Owner& s) { return s.media->pull(); });
}

void MediaTest::close(const OwnerHandle& o) {
  auto closed = on(o, [](Owner& s) { return s.media->close(); });
  EXPECT_TRUE(closed);
}

View MediaTest::view(const OwnerHandle& o) {
  // All fields are read in one task on the owner, so the snapshot is consistent.
  return on(o, [](Owner& s) -> asio::awaitable<View> {
    auto& m = *s.media;
    View v{m.active(), m.subscriber().subscription(), m.pc_id(),
           m.pc_info() && m.pc_info()->negotiation_pending, m.subscriber().paused()};
    co_return v;
  });
}

std::vector<std::string> MediaTest::calls(std::size_t n) {
  // Only these calls are reported; every other line in the log is skipped as bookkeeping.
  static const std::vector<std::string> kept{"create_peer_connection",
                                             "set_remote_description",
                                             "set_local_description",
                                             "create_answer",
                                             "restart_ice",
                                             "negotiation_needed",
                                             "destroy_pc"};
  std::vector<std::string> out;
  auto until = std::chrono::steady_clock::now() + 5s;
  // Re-reads every 2 ms until n lines have come or 5 s pass; the sleep sits in the loop condition,
  // so it runs only when another pass follows, and n of 0 makes one pass.
  do {
    out.clear();
    std::string buf(1 << 20, '\0');
    // The reported length is clamped so that a log longer than the buffer is cut off rather than
    // padded.
    buf.resize(std::min(buf.size() - 1, mova_test_call_log(buf.data(), buf.size())));
    std::istringstream lines(buf);
    for (std::string line; std::getline(lines, line);) {
      const auto name = line.substr(0, line.find(' '));
      if (std::find(kept.begin(), kept.end(), name) == kept.end()) continue;
      // For set_ calls the last field, the description length, is cut: "set_local_description pc=3
      // 2 640" becomes "set_local_description pc=3 2".
      if (name.starts_with("set_")) line = line.substr(0, line.rfind(' '));
      out.push_back(line);
    }
  } while (out.size() < n && std::chrono::steady_clock::now() < until &&
           (std::this_thread::sleep_for(2ms), true));
  // Clearing makes the next call start after these calls.
  mova_test_clear_call_log();
  return out;
}

std::vector<std::string> MediaTest::names(std::vector<std::string> lines) {
  // A line without a space is kept whole.
  for (auto& l : lines) l = l.substr(0, l.find(' '));
  return lines;
}

std::vector<std::string> MediaTest::wire(std::size_t n) {
  std::vector<std::string> out;
  auto until = std::chrono::steady_clock::now() + 5s;
  // Starts after the frames already returned; seen_ begins at 1 to skip the JOIN frame.
  std::size_t end = seen_;
  for (;;) {
    out.clear();
    auto frames = server_->frames();
    for (std::size_t i = seen_; i < frames.size(); ++i) {
      auto event = *json_member(frames[i], "event");
      if (event == "ICE_CANDIDATE") continue;
      auto sid = json_member(frames[i], "sessionId");
      out.push_back(sid ? event + " " + *sid : event);
    }
    end = frames.size();
    if (out.size() >= n || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(2ms);
  }
  // Every frame read counts as seen, even when the timeout hit with fewer than n.
  seen_ = end;
  return out;
}

void MediaTest::answer_by_hand(std::string_view kind, std::size_t n, const std::string& sid,
                               const std::string& sdp_json) {
  // The offer is sent with the request's own txid so that the client takes it as the reply;
  // sdp_json must already be a JSON value.
  auto request = server_->wait_request(kind, n);
  ASSERT_TRUE(request) << kind;
  server_->send(R"({"event":"SUBSCRIBE_OFFER","userId":"bob","sessionId":")" + sid +
                R"(","subscriberType":"normal","sessionDescription":{"type":"offer","sdp":)" +
                sdp_json + R"(},"txid":")" + *json_member(*request, "txid") + "\"}");
}

std::size_t MediaTest::requests_of(std::string_view kind) {
  std::size_t n = 0;
  // Counts every frame of that kind ever sent, including those wire() already returned; a frame
  // without an event does not count.
  for (const auto& f : server_->frames()) n += json_member(f, "event") == kind;
  return n;
}

std::string MediaTest::remote_offer_json() {
  char* offer = mova_test_make_remote_offer(0, 1);
  std::string text = json_quote(offer);
  // The model's text is freed once it has been quoted.
  mova_test_free_text(offer);
  return text;
}

std::string MediaTest::json_quote(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    // Only CR, LF, the quote and the backslash are escaped.
    if (*p == '\r')
      out += "\\r";
    else if (*p == '\n')
      out += "\\n";
    else if (*p == '"' || *p == '\\')
      out += std::string("\\") + *p;
    else
      out += *p;
  }
  return out + "\"";
}

bool MediaTest::wait_destroyed(std::uint64_t pc_id) {
  auto until = std::chrono::steady_clock::now() + 5s;
  // The match includes the newline so that pc=1 does not match pc=12; unlike calls(), the log is
  // not cleared.
  const auto line = "destroy_pc pc=" + std::to_string(pc_id);
  while (std::chrono::steady_clock::now() < until) {
    std::string buf(1 << 20, '\0');
    buf.resize(std::min(buf.size() - 1, mova_test_call_log(buf.data(), buf.size())));
    if (buf.find(line + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

}  // namespace orvo_client::testing
