// Conference operations whose answer never comes from the receiver, and the
// receiver ids that successive joins take.
#include "orvo_client/conference/tests/conference_fixture.h"

namespace orvo_client::testing {
namespace {

class ConferenceOperationsTest : public ConferenceTest {};

// The receiver takes the pause or resume, then ends before carrying it out:
// its SUBSCRIBE is never answered, and the reply time-out stops it.
TEST_F(ConferenceOperationsTest, APauseOrResumeTheReceiverNeverAnswersIsCancelled) {
  server_->add_client({"carol"});
  server_->add_publisher({"scr-1", "carol", "screen"});
  auto t = conference_timings();
  t.reply_timeout = 1s;
  std::size_t round = 0;
  for (auto action : {PauseAction::Pause, PauseAction::Resume}) {
    SCOPED_TRACE(debug(action));
    auto listener = listener_for();
    auto ann = join_as("ann", listener, t);
    ASSERT_TRUE(ann);
    ASSERT_TRUE(server_->wait_request("SUBSCRIBE_ANSWER", round)) << "the mixed audio's";
    server_->set_reply("SUBSCRIBE", {Answer::Silence}, 1);
    auto opened = rt_.run([&] { return ann->conference.open_peer_screen("carol", object(new_renderer())); });
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_TRUE(server_->wait_request("SUBSCRIBE", 2 * round + 1)) << "the screen's pull is under way";
    ++round;

    auto controlled = rt_.run([&] { return ann->conference.control_peer_screen(action); });
    ASSERT_FALSE(controlled);
    EXPECT_EQ(controlled.error().display(), OrvoClientError(runner::RunnerError::RequestCancelled).display());
    const auto now = server_->connections() - 1;
    EXPECT_EQ(count_kind(now, "PAUSE_STREAM") + count_kind(now, "RESUME_STREAM"), 0u);

    rt_.run([&] { return ann->conference.leave(); });
    ann.reset();
    EXPECT_TRUE(wait_tasks_ended());
  }
}

// Every join makes its mixed-audio receiver with the next id of the
// process-wide counter, whatever the conference before it took.
TEST_F(ConferenceOperationsTest, EachJoinsMixedAudioReceiverTakesTheNextId) {
  const std::string prefix = "INFO orvo_client::subscriber::global_audio_receiver::inner GlobalAudioReceiver(";
  std::vector<std::uint64_t> ids;
  for (int round = 0; round < 2; ++round) {
    auto ann = join_as("ann", listener_for());
    ASSERT_TRUE(ann);
    rt_.run([&] { return ann->conference.leave(); });
    ann.reset();
    ASSERT_TRUE(wait_tasks_ended());
    auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      std::vector<std::uint64_t> seen;
      for (const auto& l : logs())
        if (l.starts_with(prefix) && l.ends_with(") stopped"))
          seen.push_back(std::stoull(l.substr(prefix.size())));
      if (seen.size() > ids.size() || std::chrono::steady_clock::now() > until) {
        ids = seen;
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(round + 1));
  }
  EXPECT_EQ(ids[1], ids[0] + 1);
}

}  // namespace
}  // namespace orvo_client::testing
