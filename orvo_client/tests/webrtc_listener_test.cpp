// The connection-event dispatch with real connections of the media-library
// model, a small owner actor and the candidate sender on the local server.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <condition_variable>

#include "orvo/session/tests/session_fixture.h"
#include "orvo_client/webrtc_listener.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "runner/spawn.h"
#include "webrtc_async/peer_connection_context.h"
#include "webrtc_async/tests/model.h"

namespace orvo_client {
namespace {

using orvo::testing::SessionTest;
using pelora::tests::json_member;
using webrtc::IceConnectionState;
using namespace std::chrono_literals;

// What the owner's handlers saw, shared with the test thread.
struct DispatchJournal {
  // The line is added under the lock and waiters are notified after it is released.
  void add(std::string line) {
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    changed.notify_all();
  }
  // Waits up to 5 s for at least n lines, then takes all of them, fewer if the time ran out; n of
  // 0 does not wait.
  std::vector<std::string> take_when(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return lines.size() >= n; });
    // Leaves the journal empty, so the next take_when counts only lines added after this one.
    return std::exchange(lines, {});
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
};

struct DispatchOwner final : PcEventOwner {
  explicit DispatchOwner(std::shared_ptr<DispatchJournal> journal) : journal(std::move(journal)) {}
  // While current is empty, every dispatched event is treated as belonging to an unknown
  // connection.
  std::optional<std::uint64_t> pc_id() const override { return current; }
  asio::awaitable<void> on_negotiation_needed_event(std::uint32_t event_id) override {
    journal->add("negotiation " + std::to_string(event_id));
    co_return;
  }
  asio::awaitable<void> on_ice_connection_change(IceConnectionState state) override {
    journal->add("ice " + std::string(webrtc::display(state)));
    co_return;
  }
  asio::awaitable<void> on_media_source_ended() override {
    journal->add("media source ended");
    co_return;
  }
  std::optional<std::uint64_t> current;
  // Set by a task posted from end_owner_task; the loop below ends after that task.
  bool stopped = false;
  std::shared_ptr<DispatchJournal> journal;
};

// "owner ended" is told once the mailbox is closed, as at the task's end:
// whatever is posted after it fails, however late the task's frame goes.
asio::awaitable<void> run_dispatch_owner(runner::TaskReceiver<DispatchOwner> mailbox, DispatchOwner owner) {
  // The receiver sits in an optional so it can be closed explicitly before the journal line is
  // written.
  std::optional<runner::TaskReceiver<DispatchOwner>> rx(std::move(mailbox));
  while (!owner.stopped) {
    auto task = co_await rx->recv();
    // An empty result ends the loop; this happens once every sender is gone, for example after
    // owner_.reset().
    if (!task) break;
    co_await (*task)(owner);
  }
  rx.reset();
  owner.journal->add("owner ended");
}

class DispatchTest : public SessionTest {
 protected:
  // Order matters: the context and join come first, the candidate sender uses the joined client,
  // and the owner task is spawned last with the shared journal.
  void SetUp() override {
    SessionTest::SetUp();
    ctx_.emplace(webrtc_async::PeerConnectionContext::create(0, 0, "").value());
    joined_.emplace(join());
    candidates_.emplace(rt_.executor(), joined_->client, "");
    auto [tx, rx] = runner::mailbox<DispatchOwner>();
    owner_.emplace(std::move(tx));
    runner::spawn(rt_.executor(), run_dispatch_owner(std::move(rx), DispatchOwner(journal_)));
  }
  void TearDown() override {
    // Connections are dropped first so their listeners are released before the owner, sender and
    // context go; the library's release counts are then checked.
    pcs_.clear();
    owner_.reset();
    candidates_.reset();
    ctx_.reset();
    webrtc_async::testing::expect_released_and_reset();
    SessionTest::TearDown();
  }

  // A connection of the owner made for session `sid`; its events go to a
  // task on `executor` (the runtime unless given). Gives its pc_id.
  std::uint64_t connect(std::string sid, std::optional<asio::any_io_executor> executor = {}) {
    // The listener gets only a weak address of the owner, so dropping owner_ ends the owner's task
    // even while connections live.
    auto listener = std::make_unique<WebrtcListener<DispatchOwner>>(sid, candidates_->clone(),
                                                            owner_->downgrade());
    auto events = webrtc_async::spawn_pc_event_listener(executor.value_or(rt_.executor()),
                                                        std::move(listener));
    // The connection is created on the runtime; its event listener runs on the given executor.
    auto pc = rt_.run([&]() -> asio::awaitable<webrtc_async::AsyncResult<webrtc_async::PeerConnection>> {
      co_return co_await ctx_->create_peer_connection(std::move(events), 0, 0, 0, 0, "", "");
    });
    pcs_.push_back(std::move(pc.value()));
    // The returned id is what the mova_test_* calls take, after a cast to 32 bits.
    return pcs_.back().pc_id();
  }
  void make_current(std::optional<std::uint64_t> pc_id) {
    // request completes only after the owner's task has run the change, so events emitted
    // afterwards see the new current connection.
    auto set = rt_.run([&] {
      return owner_->request([pc_id](DispatchOwner& o) -> asio::awaitable<void> {
        o.current = pc_id;
        co_return;
      });
    });
    ASSERT_TRUE(set);
  }
  // Ends the owner's task while its address lives on.
  void end_owner_task() {
    // The loop in run_dispatch_owner ends after this task and closes the mailbox, while owner_
    // still holds a live address.
    POST("test", *owner_, [](DispatchOwner& o) -> asio::awaitable<void> {
      o.stopped = true;
      co_return;
    });
    EXPECT_EQ(journal_->take_when(1), (std::vector<std::string>{"owner ended"}));
  }
  static void candidate(std::uint64_t pc, const char* text) {
    // Emits a local candidate from the library with mid "0", line index 0 and fragment "uf".
    mova_test_emit_candidate(static_cast<std::uint32_t>(pc), text, "0", 0, "uf");
  }
  // "sessionId candidate" of every ICE_CANDIDATE frame once `n` have come.
  std::vector<std::string> sent(std::size_t n) {
    // Rebuilt from all server frames on each pass, every 2 ms, so counts are cumulative; after 5 s
    // whatever has arrived is returned, and the assertion shows the shortfall.
    std::vector<std::string> out;
    auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      out.clear();
      for (auto& f : server_->frames())
        if (json_member(f, "event") == "ICE_CANDIDATE")
          out.push_back(*json_member(f, "sessionId") + " " + *json_member(f, "iceCandidate.candidate"));
      if (out.size() >= n || std::chrono::steady_clock::now() > until) return out;
      std::this_thread::sleep_for(2ms);
    }
  }
  // The dispatch's records since the previous call, once `n` have come.
  std::vector<std::string> dispatch_logs(std::size_t n = 0) {
    std::vector<std::string> out;
    auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      out.clear();
      // Only records after seen_logs_ are looked at, filtered to the dispatch's target; with n of
      // 0 the first pass returns at once.
      const auto& all = logs();
      for (std::size_t i = seen_logs_; i < all.size(); ++i)
        if (all[i].find("orvo_client::webrtc_listener") != std::string::npos) out.push_back(all[i]);
      if (out.size() >= n || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(2ms);
    }
    // Advanced past every log record, matching or not, so the next call sees only later ones.
    seen_logs_ = logs().size();
    return out;
  }

  std::optional<webrtc_async::PeerConnectionContext> ctx_;
  std::optional<orvo::JoinResult> joined_;
  std::optional<CandidateSender> candidates_;
  std::optional<runner::TaskSender<DispatchOwner>> owner_;
  std::shared_ptr<DispatchJournal> journal_ = std::make_shared<DispatchJournal>();
  std::vector<webrtc_async::PeerConnection> pcs_;
  std::size_t seen_logs_ = 0;
};

// The old connection's events only warn, while the current one's reach the owner in emission
// order.
TEST_F(DispatchTest, EventsOfTheCurrentConnectionReachTheOwnerAndAnOldOneOnlyWarns) {
  auto old_pc = connect("s-old");
  auto pc = connect("s-new");
  make_current(pc);
  const auto old_id = static_cast<std::uint32_t>(old_pc);
  const auto id = static_cast<std::uint32_t>(pc);
  mova_test_emit_ice_state(old_id, 4);
  mova_test_emit_negotiation_needed(old_id, 7);
  mova_test_emit_media_source_ended(old_id);
  mova_test_emit_ice_state(id, 2);
  mova_test_emit_negotiation_needed(id, 8);
  mova_test_emit_media_source_ended(id);
  EXPECT_EQ(journal_->take_when(3),
            (std::vector<std::string>{"ice connected", "negotiation 8", "media source ended"}))
      << "one connection's events in the library's order";
  EXPECT_EQ(dispatch_logs(3),
            (std::vector<std::string>{
                "WARN orvo_client::webrtc_listener Ignoring ice connection change event(failed) for "
                "unknown pc_id: " + std::to_string(old_pc),
                "WARN orvo_client::webrtc_listener Ignoring negotiation needed event(7) for unknown "
                "pc_id: " + std::to_string(old_pc),
                "WARN orvo_client::webrtc_listener Ignoring media source ended event for unknown "
                "pc_id: " + std::to_string(old_pc)}));

  // Candidates go out under the session their connection was made for.
  candidate(old_pc, "candidate:old");
  candidate(pc, "candidate:new");
  auto frames = sent(2);
  // Sorting makes the comparison independent of which connection's candidate was sent first.
  std::sort(frames.begin(), frames.end());  // two connections: no order between them
  EXPECT_EQ(frames, (std::vector<std::string>{"s-new candidate:new", "s-old candidate:old"}));
  EXPECT_TRUE(dispatch_logs().empty()) << "candidates are never checked against the owner";
}

// make_current is never called, so the owner's pc_id is empty and the event only warns.
TEST_F(DispatchTest, AnOwnerWithoutAConnectionOnlyWarns) {
  auto pc = connect("s1");
  mova_test_emit_negotiation_needed(static_cast<std::uint32_t>(pc), 3);
  EXPECT_EQ(dispatch_logs(1), (std::vector<std::string>{
                                 "WARN orvo_client::webrtc_listener Ignoring negotiation needed "
                                 "event(3) for unknown pc_id: " + std::to_string(pc)}));
  // With n of 0 this does not wait; it checks that no handler line has been added.
  EXPECT_TRUE(journal_->take_when(0).empty());
}

// Dropping the strong handle makes upgrade fail, so events are not posted and nothing is logged,
// while the candidate still goes out.
TEST_F(DispatchTest, AGoneOwnerDropsEventsSilentlyWhileItsCandidatesStillGo) {
  auto pc = connect("s1");
  make_current(pc);
  // Resetting owner_ ends the task because the listener holds only a weak address.
  owner_.reset();  // the handle goes: the owner's task ends
  EXPECT_EQ(journal_->take_when(1), (std::vector<std::string>{"owner ended"}));
  const auto id = static_cast<std::uint32_t>(pc);
  mova_test_emit_ice_state(id, 4);
  mova_test_emit_negotiation_needed(id, 1);
  mova_test_emit_media_source_ended(id);
  candidate(pc, "candidate:after-owner");
  EXPECT_EQ(sent(1), (std::vector<std::string>{"s1 candidate:after-owner"}));
  EXPECT_TRUE(dispatch_logs().empty());
}

// The address still upgrades, but the mailbox is closed, so each POST fails and logs one error.
TEST_F(DispatchTest, AnEndedOwnerTaskWithItsAddressAliveGivesOneErrorPerEvent) {
  auto pc = connect("s1");
  make_current(pc);
  end_owner_task();
  const auto id = static_cast<std::uint32_t>(pc);
  mova_test_emit_ice_state(id, 4);
  mova_test_emit_negotiation_needed(id, 1);
  mova_test_emit_media_source_ended(id);
  candidate(pc, "candidate:last");  // after the three, on the same queue
  // Waiting for the candidate first ensures the three events ahead of it on the queue have already
  // been handled.
  EXPECT_EQ(sent(1), (std::vector<std::string>{"s1 candidate:last"}));
  auto records = dispatch_logs(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_NE(records[0].find("ice_connection_change(pc_id, new_state)"), std::string::npos);
  EXPECT_NE(records[1].find("negotiation_needed(pc_id, event_id)"), std::string::npos);
  EXPECT_NE(records[2].find("media_source_ended(pc_id)"), std::string::npos);
  for (const auto& r : records) {
    EXPECT_TRUE(r.starts_with("ERROR orvo_client::webrtc_listener post!(")) << r;
    EXPECT_TRUE(r.ends_with("(receiver channel has been closed)")) << r;
  }
}

TEST_F(DispatchTest, EventsQueuedWhenTheConnectionGoesAreAllDispatched) {
  // Not run until later, so every event stays queued on this context while the connection is
  // dropped.
  asio::io_context events;  // the event task runs only once the connection is gone
  auto pc = connect("s1", events.get_executor());
  make_current(pc);
  const auto id = static_cast<std::uint32_t>(pc);
  mova_test_emit_ice_state(id, 1);
  for (int i = 0; i < 5; ++i) candidate(pc, ("candidate:" + std::to_string(i)).c_str());
  mova_test_emit_ice_state(id, 2);
  // Ensures every emitted event has reached the queue before the connection is released.
  mova_test_flush_events();
  pcs_.clear();  // the library releases the connection's listener: the queue closes
  // Polls for up to 1 s (500 passes of 2 ms) for the library to release the connection's listener.
  for (int i = 0; i < 500 && mova_test_live(MOVA_TEST_LISTENER) > 0; ++i)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(mova_test_live(MOVA_TEST_LISTENER), 0u);
  // Returns once the queued events are handled and the event task has ended, leaving the context
  // without work.
  events.run();  // everything queued, then the task's end
  EXPECT_EQ(runner::alive_tasks(events.get_executor()), 0u);
  // Both states arrive in emission order even though the connection no longer exists.
  EXPECT_EQ(journal_->take_when(2), (std::vector<std::string>{"ice checking", "ice connected"}));
  EXPECT_EQ(sent(5), (std::vector<std::string>{"s1 candidate:0", "s1 candidate:1", "s1 candidate:2",
                                               "s1 candidate:3", "s1 candidate:4"}));
  EXPECT_TRUE(dispatch_logs().empty());
}

}  // namespace
}  // namespace orvo_client
