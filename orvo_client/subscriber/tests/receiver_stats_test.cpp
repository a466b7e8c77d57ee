// What the receivers' statistics ticks hand the listener: the collector's
// figures of the connection's reports, each in its own place.
#include "orvo_client/subscriber/global_audio_receiver.h"
#include "orvo_client/subscriber/tests/receiver_fixture.h"
#include "orvo_client/tests/stats_reports.h"

namespace orvo_client::testing {
namespace {

// Adds two helpers to the receiver fixture. One queues scripted get_stats replies before a
// receiver starts. The other waits for the listener's first calls of one slot and collects their
// argument texts.
class ReceiverStatsTest : public ReceiverTest {
 protected:
  // Queues the two reports for the next get_stats calls of any connection.
  static void script_reports(const std::vector<std::string>& reports) {
    // Each report is queued as its own reply, in vector order, so the first stats tick reads
    // reports[0] and the second reads reports[1]. That holds only if the reports are queued before
    // the receiver is made.
    for (const auto& r : reports)
      mova_test_script_text("get_stats", r.data(), static_cast<std::uint32_t>(r.size()));
  }
  // The arguments of the first `n` calls of `name`.
  std::vector<std::string> first_reports(const std::string& name, std::size_t n) {
    // EXPECT rather than ASSERT: on a timeout the method still returns the calls that did arrive,
    // so the caller's comparison prints them.
    EXPECT_TRUE(wait_reports(name, n));
    std::vector<std::string> out;
    for (const auto& c : listener_->calls())
      if (c.name == name && out.size() < n) out.push_back(c.args);
    return out;
  }
};

// Runs once for the screen slot and once for the camera slot. Each case checks that the first two
// ticks carry the user id followed by the figures that receive_figures derives from the same
// reports.
TEST_F(ReceiverStatsTest, PeerVideoReportsTheEightFiguresInOrder) {
  struct Case {
    AvMediaType type;
    const char* user;
    const char* publisher;
    const char* report;
  } cases[] = {{AvMediaType::Screen, "carol", "scr-1", "on_peer_screen_stats"},
               {AvMediaType::Normal, "bob", "cam-7", "on_peer_camera_stats"}};
  // The stop line is counted across all cases, so the expected count grows by one per closed
  // receiver.
  std::size_t stopped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    // A fresh recording listener per case keeps the previous case's calls out of first_reports.
    listener_ = std::make_shared<RecordingListener>();
    const auto reports = inbound_reports(webrtc::testing::kInboundVideo, true);
    const auto want = receive_figures(reports, true);
    // Checked before anything runs, so a report set that fails all_distinct stops the case and
    // prints the expected second tick.
    ASSERT_TRUE(all_distinct(want[1])) << want[1];
    script_reports(reports);
    {
      // The receiver lives in its own scope, so it is closed and destroyed before the loop waits
      // for its stop record.
      AvReceiver receiver(rt_.executor(), parts(c.type, c.user, c.publisher, new_renderer()));
      ASSERT_TRUE(receiver.pull());
      EXPECT_EQ(first_reports(c.report, 2),
                (std::vector<std::string>{std::string(c.user) + " " + want[0],
                                          std::string(c.user) + " " + want[1]}));
      receiver.close();
    }
    // Ended before the next case's reports are queued.
    const std::string line = "INFO orvo_client::subscriber::av_receiver::inner AvReceiver stoped";
    ++stopped;
    // Polls every 2 ms for up to 5 s. The ASSERT below ends the test if the receiver never logged
    // its stop.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (count_logs(line) < stopped && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    ASSERT_EQ(count_logs(line), stopped);
  }
}

TEST_F(ReceiverStatsTest, MixedAudioReportsTheFiveFiguresInOrder) {
  const auto reports = inbound_reports(webrtc::testing::kInboundAudio, false);
  const auto want = receive_figures(reports, false);
  ASSERT_TRUE(all_distinct(want[1])) << want[1];
  script_reports(reports);
  auto audio = GlobalAudioReceiver::create(
      rt_.executor(), {*ctx_, joined_->client, candidates_->clone(), ListenerWrap(listener_), 1.0f,
                       pause_.second});
  ASSERT_TRUE(audio);
  // The whole want vector is compared with no user prefix, because the global audio slot carries
  // no user id.
  EXPECT_EQ(first_reports("on_global_audio_stats", 2), want);
}

}  // namespace
}  // namespace orvo_client::testing
