// What the senders' statistics ticks hand the listener: the collector's
// figures of the connection's reports, each in its own place.
#include <gtest/gtest.h>

#include "orvo_client/publisher/mic_sender.h"
#include "orvo_client/publisher/normal_sender.h"
#include "orvo_client/publisher/screen_sender.h"
#include "orvo_client/publisher/tests/sender_fixture.h"
#include "orvo_client/tests/stats_reports.h"
#include "platform/mova_rtc/mova_rtc.h"

namespace orvo_client::testing {
namespace {

enum class Kind { Mic, Camera, Screen };

class SenderStatsTest : public SenderTest {};

// For each sender kind, the first two statistics reports must equal the collector's figures for
// the scripted reports, in the order they were scripted.
TEST_F(SenderStatsTest, EachSenderReportsTheCollectorsFiguresInOrder) {
  struct Case {
    Kind kind;
    const char* report;
    bool video;
  } cases[] = {{Kind::Mic, "on_my_mic_stats", false},
               {Kind::Camera, "on_my_camera_stats", true},
               {Kind::Screen, "on_my_screen_stats", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    // The fixture already gives the first case a fresh client, so only the later cases call
    // next_case.
    if (c.kind != Kind::Mic) next_case();
    const auto texts =
        outbound_reports(c.video ? webrtc::testing::kOutboundVideo : webrtc::testing::kOutboundAudio, c.video);
    const auto want = send_figures(texts, c.video);
    // All figures in the second report differ, so a figure placed in another's slot changes the
    // text and the comparison catches it.
    ASSERT_TRUE(all_distinct(want[1])) << want[1];
    for (const auto& r : texts)
      mova_test_script_text("get_stats", r.data(), static_cast<std::uint32_t>(r.size()));

    auto t = timings();
    // A short interval makes two ticks arrive within the wait.
    t.stats_interval = 100ms;
    // The microphone needs no source object; the others use new model objects that the test
    // releases after the case.
    void* source = c.kind == Kind::Mic ? nullptr
                   : c.kind == Kind::Camera ? mova_test_new_media_object()
                                            : mova_test_new_desktop_source();
    {
      std::optional<MicSender> mic;
      std::optional<NormalSender> camera;
      std::optional<ScreenSender> screen;
      switch (c.kind) {
        case Kind::Mic:
          mic.emplace(rt_.executor(), parts(t));
          ASSERT_TRUE(rt_.run([&] { return mic->open_my_microphone(); }));
          break;
        case Kind::Camera:
          camera.emplace(rt_.executor(), parts(t));
          on_sender(camera->address(), [source](SenderInner& s) -> asio::awaitable<void> {
            auto& inner = static_cast<NormalSenderInner&>(s);
            inner.video_source = webrtc::RtcObject::adopt(source);
            co_await inner.try_publish();
          });
          break;
        case Kind::Screen:
          screen.emplace(rt_.executor(), parts(t));
          ASSERT_TRUE(rt_.run([&] {
            return screen->open_my_screen(webrtc::RtcObject::adopt(source), std::nullopt, std::nullopt);
          }));
          break;
      }
      listener_->wait_for([&](const RecordingListener::Calls& calls) {
        return std::count_if(calls.begin(), calls.end(), [&](const ListenerCall& l) { return l.name == c.report; }) >= 2;
      });
      auto got = reports(c.report);
      // Later ticks may have arrived by now, so only the first two reports are compared.
      got.resize(std::min<std::size_t>(got.size(), 2));
      EXPECT_EQ(got, want);
    }
    end_sender();
    if (source) release_ref_count(source);
  }
}

}  // namespace
}  // namespace orvo_client::testing
