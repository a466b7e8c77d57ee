// The candidate sender with a real signalling client against the local
// server: what reaches the server, in which order, through which client.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "orvo/session/tests/session_fixture.h"
#include "orvo_client/candidate_sender.h"
#include "runner/spawn.h"

namespace orvo_client {
namespace {

using orvo::testing::SessionTest;
using pelora::tests::json_member;
using namespace std::chrono_literals;

// Reads the frames the local server recorded and keeps only ICE_CANDIDATE events, either for one
// connection index or for all connections.
class CandidateSenderTest : public SessionTest {
 protected:
  // The ICE_CANDIDATE frames of connection `n` (every connection when absent).
  std::vector<std::string> candidates(std::optional<std::size_t> n = std::nullopt) {
    std::vector<std::string> out;
    // Each call re-reads the server's frames, so polling through candidates() sees new arrivals.
    for (auto& f : n ? server_->frames_of(*n) : server_->frames())
      if (json_member(f, "event") == "ICE_CANDIDATE") out.push_back(f);
    return out;
  }
  // Polls every 2 ms for up to 5 s. It returns true as soon as at least count candidate frames are
  // present, so extra frames also pass, and false on timeout.
  bool wait_candidates(std::size_t count, std::optional<std::size_t> n = std::nullopt) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (candidates(n).size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Keeps every captured record whose text contains the sender's target name. Both its error
  // records and its channel-closed info record are checked this way.
  std::vector<std::string> sender_logs() {
    std::vector<std::string> out;
    for (auto& l : logs())
      if (l.find("orvo_client::candidate_sender") != std::string::npos) out.push_back(l);
    return out;
  }
  // The candidate texts of the frames, in arrival order.
  std::vector<std::string> lines(std::optional<std::size_t> n = std::nullopt) {
    std::vector<std::string> out;
    // A frame without the candidate member shows as "?", so it fails the comparisons instead of
    // being skipped.
    for (auto& f : candidates(n)) out.push_back(json_member(f, "iceCandidate.candidate").value_or("?"));
    return out;
  }
};

TEST_F(CandidateSenderTest, SendsEachCandidateAsOneNotificationInPostingOrder) {
  auto joined = join();
  CandidateSender sender(rt_.executor(), joined.client, "id-text");
  // A clone carries the same id text as its original.
  EXPECT_EQ(sender.clone().id_text(), "id-text");
  std::vector<std::string> posted;
  for (int i = 0; i < 40; ++i) {
    posted.push_back("candidate:" + std::to_string(i));
    // Copies post to the same mailbox, in one order.
    (i % 2 ? sender : sender.clone()).send_local_candidate("s1", posted.back(), "0", i % 3, "uf");
  }
  ASSERT_TRUE(wait_candidates(40));
  EXPECT_EQ(lines(), posted);
  auto first = candidates()[0];
  // The exact prefix pins the member names and their order; members after usernameFragment are not
  // checked.
  EXPECT_TRUE(first.starts_with(
      R"({"event":"ICE_CANDIDATE","sessionId":"s1","iceCandidate":{"candidate":"candidate:0",)"
      R"("sdpMLineIndex":0,"sdpMid":"0","usernameFragment":"uf"})"))
      << first;
  EXPECT_NE(candidates()[2].find(R"("sdpMLineIndex":2,)"), std::string::npos);
  // A run with only successful sends writes no sender records.
  EXPECT_TRUE(sender_logs().empty());
}

TEST_F(CandidateSenderTest, DropsAnEmptySessionSilentlyAndANegativeIndexWithOneRecord) {
  auto joined = join();
  CandidateSender sender(rt_.executor(), joined.client, "");
  // An empty session id is dropped with no record; a negative index is dropped with exactly one
  // error record.
  sender.send_local_candidate("", "candidate:early", "0", 0, "uf");
  sender.send_local_candidate("s1", "candidate:negative", "0", -1, "uf");
  sender.send_local_candidate("s1", "candidate:after", "0", 1, "uf");
  // Posts are handled in order, so once "after" has arrived the two earlier candidates have
  // already been handled.
  ASSERT_TRUE(wait_candidates(1));
  EXPECT_EQ(lines(), (std::vector<std::string>{"candidate:after"}));
  EXPECT_EQ(sender_logs(), (std::vector<std::string>{
                               "ERROR orvo_client::candidate_sender send local candidate negative "
                               "sdpMLineIndex -1"}));
}

// set_client is handled in mailbox order. "before" goes through the first connection (index 0) and
// "after" through the second (index 1).
TEST_F(CandidateSenderTest, CandidatesGoThroughTheClientCurrentWhenTheyRun) {
  auto first = join();
  auto second = join();
  CandidateSender sender(rt_.executor(), first.client, "");
  sender.send_local_candidate("s1", "candidate:before", "0", 0, "uf");
  sender.set_client(second.client);
  sender.send_local_candidate("s1", "candidate:after", "0", 0, "uf");
  ASSERT_TRUE(wait_candidates(1, 1));
  ASSERT_TRUE(wait_candidates(1, 0));
  EXPECT_EQ(lines(0), (std::vector<std::string>{"candidate:before"}));
  EXPECT_EQ(lines(1), (std::vector<std::string>{"candidate:after"}));
}

TEST_F(CandidateSenderTest, AFailedSendIsLoggedAndTheNextCandidateStillGoes) {
  auto closed = join();
  auto open = join();
  // The first client is closed before any post, so the sender's notify through it fails.
  rt_.run([&] { return closed.client.close(); });
  CandidateSender sender(rt_.executor(), closed.client, "");
  sender.send_local_candidate("s1", "candidate:lost", "0", 0, "uf");
  sender.set_client(open.client);
  sender.send_local_candidate("s1", "candidate:sent", "0", 0, "uf");
  ASSERT_TRUE(wait_candidates(1));
  // The failed send costs only its own candidate: one error record with the closed-client text,
  // and the next candidate still goes out.
  EXPECT_EQ(lines(), (std::vector<std::string>{"candidate:sent"}));
  EXPECT_EQ(sender_logs(), (std::vector<std::string>{
                               "ERROR orvo_client::candidate_sender send local candidate Orvo client "
                               "has already been closed"}));
}

TEST_F(CandidateSenderTest, TheLastHandleGoingEndsTheTaskAndDropsWhatIsQueued) {
  auto joined = join();
  // Never run before the handles are destroyed, so the task first sees a closed mailbox. It then
  // logs once and exits without sending the three queued candidates.
  asio::io_context solo;  // not running yet: the task starts after the handles are gone
  {
    CandidateSender sender(solo.get_executor(), joined.client, "");
    auto copy = sender.clone();
    for (int i = 0; i < 3; ++i) copy.send_local_candidate("s1", "candidate:queued", "0", 0, "uf");
  }
  // The task already counts as alive even though it has not started.
  EXPECT_EQ(runner::alive_tasks(solo.get_executor()), 1u);
  solo.run();
  EXPECT_EQ(runner::alive_tasks(solo.get_executor()), 0u);
  EXPECT_EQ(sender_logs(), (std::vector<std::string>{
                               "INFO orvo_client::candidate_sender CandidateSender task channel closed"}));
  // The connection still carries what comes after: nothing was sent before it.
  orvo::data::OrvoReq marker{orvo::data::req::Leave{}};
  // Once the Leave frame is in, anything the sender had sent earlier on the same connection would
  // have arrived too, yet no candidate frames are present.
  ASSERT_TRUE(rt_.run([&] { return joined.client.notify(marker); }));
  ASSERT_TRUE(server_->wait_frames(2));
  EXPECT_TRUE(candidates().empty());
}

// The io_context is destroyed after one poll, so the task is gone. The later send and set_client
// each fail to post.
TEST_F(CandidateSenderTest, APostAfterTheTaskHasEndedIsDroppedWithOneRecord) {
  auto joined = join();
  std::optional<CandidateSender> sender;
  {
    asio::io_context gone;
    sender.emplace(gone.get_executor(), joined.client, "");
    gone.poll();  // the task waits on its mailbox; the runtime then drops it
  }
  sender->send_local_candidate("s1", "candidate:late", "0", 0, "uf");
  sender->set_client(joined.client);
  auto records = sender_logs();
  // Two records, one for the send and one for set_client, show that set_client also posts through
  // the mailbox.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_TRUE(r.starts_with("ERROR orvo_client::candidate_sender post!(")) << r;
    EXPECT_TRUE(r.ends_with("(receiver channel has been closed)")) << r;
  }
}

}  // namespace
}  // namespace orvo_client
