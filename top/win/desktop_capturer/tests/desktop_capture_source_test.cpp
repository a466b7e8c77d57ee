/*
 * Tests one DesktopCaptureSourceImpl driven directly, without a collection: the source runs over
 * an io_context that a Worker named "desktop_capturer" runs, and every call the source expects on
 * its capture thread is posted there through OnWorker and waited for. Captures are scripted in
 * order with ScriptCapture, so each Capture takes the next scripted frame or failure, while
 * RecordingListener and RecordingRender record what reaches the host and the renderers. Make sets
 * the listener on the worker before any capture, tests then Show, Start or Capture there, and
 * TearDown deletes the source on the same worker.
 */
#include "capture_fixture.h"
#include "platform/desktop_capture/time_utils.h"
#include "top/orvo_sdk/src/worker.h"
#include "top/win/desktop_capturer/src/desktop_capture_source_impl.h"
#include "top/win/desktop_capturer/src/post_and_wait.h"

namespace velto::testing {
namespace {

using webrtc::DesktopRect;
using webrtc::test::ScriptCapture;
using webrtc::test::ScriptedCapture;
using Result = webrtc::DesktopCapturer::Result;

// A scripted capture that carries only a result code and no frame, so the source takes its failure
// path.
ScriptedCapture Failure(Result r) {
  ScriptedCapture s;
  s.result = r;
  return s;
}

class Source : public CaptureTest {
 protected:
  // The source is deleted on the worker thread that owns its calls; tests that delete it
  // themselves set source_ to null so it is not deleted twice.
  void TearDown() override {
    if (source_ != nullptr) OnWorker([this] { delete source_; });
    CaptureTest::TearDown();
  }

  // Builds the source with default webrtc options, the (id, title) pair and the screen flag,
  // sharing the fixture's exclusion list; the fixture keeps ownership and the caller gets a
  // reference.
  DesktopCaptureSourceImpl& Make(std::int64_t id, bool screen, std::string title = "") {
    source_ = new DesktopCaptureSourceImpl(io_, webrtc::DesktopCaptureOptions::CreateDefault(),
                                           {id, std::move(title)}, screen, exclusion_);
    OnWorker([this] { source_->SetListener(&listener_); });
    return *source_;
  }

  template <class F>
  std::invoke_result_t<F&> OnWorker(F f) {
    return PostAndWait(*io_, f);
  }

  std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
  // Constructed after io_, which it takes, so the context exists when the worker starts.
  std::shared_ptr<Worker> worker_ = std::make_shared<Worker>(io_, "desktop_capturer");
  std::shared_ptr<ExcludeWindow> exclusion_ = std::make_shared<ExcludeWindow>();
  DesktopCaptureSourceImpl* source_ = nullptr;
  RecordingListener listener_;
};

TEST_F(Source, ANewSourceIsStoppedAtFiveFramesPerSecond) {
  auto& s = Make(1, true);
  EXPECT_STREQ(s.Title(), "screen 1");
  EXPECT_EQ(s.Type(), DesktopCapturerSource::Screen);
  EXPECT_EQ(s.WindowHandle(), 0u);
  EXPECT_EQ(s.Id(), 1);
  EXPECT_EQ(s.frame_rate(), 5);
  EXPECT_EQ(s.state(), 0);
  // Rates of 0 or less would divide by zero: they count as 1.
  for (int fps : {0, -3}) {
    // Each rate is set on the worker, and frame_rate reads 1 for both 0 and -3.
    OnWorker([&] { s.SetFrameRate(fps); });
    EXPECT_EQ(s.frame_rate(), 1);
  }
  // A window source built off the worker and never started only reports the handle and title it
  // was given.
  DesktopCaptureSourceImpl window(io_, {}, {0x1234, "w"}, false, exclusion_);
  EXPECT_EQ(window.WindowHandle(), 0x1234u);
  EXPECT_STREQ(window.Title(), "w");
}

TEST_F(Source, UpdatedRegionsAreScaledIntoTheConvertedFrame) {
  struct Case {
    int w, h;
    std::vector<DesktopRect> updated;
    int out_w, out_h;
    CaptureRect expected;
  };
  // 3840x2160 is converted to 2880x1620, three quarters, so the lower right quarter at 1920,1080
  // maps to 1440,810 with size 1440x810; two rects merge into their union, left 10, top 5, right
  // 120, bottom 40, giving 10,5,110,35; a rect past 1280x720 is clipped to 1200,700,80,20.
  const Case cases[] = {
      {3840,
       2160,
       {DesktopRect::MakeLTRB(1920, 1080, 3840, 2160)},
       2880,
       1620,
       {1440, 810, 1440, 810}},
      {1280,
       720,
       {DesktopRect::MakeLTRB(10, 20, 30, 40), DesktopRect::MakeLTRB(100, 5, 120, 10)},
       1280,
       720,
       {10, 5, 110, 35}},
      {1280, 720, {DesktopRect::MakeLTRB(1200, 700, 1400, 800)}, 1280, 720, {1200, 700, 80, 20}},
  };
  auto& s = Make(0, true);
  ref_ptr<RecordingRender> render(new RecordingRender);
  OnWorker([&] { s.Show(render.get()); });
  for (const auto& c : cases) ScriptCapture(0, Frame(c.w, c.h, c.updated, 500));
  // Each Capture on the worker takes one scripted frame in order, and the stopped source adds no
  // ticks of its own.
  for (std::size_t i = 0; i < std::size(cases); ++i) OnWorker([&] { s.Capture(); });
  const auto got = listener_.deliveries();
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& d = got[i];
    EXPECT_EQ(d.status, 0);
    // Sequences start at 0 and rise by one for each good frame.
    EXPECT_EQ(d.sequence, i);
    EXPECT_EQ(d.thread, u"desktop_capturer");
    ASSERT_TRUE(d.frame);
    EXPECT_EQ(d.frame->Width(), cases[i].out_w);
    EXPECT_EQ(d.frame->Height(), cases[i].out_h);
    EXPECT_EQ(d.updated.x, cases[i].expected.x);
    EXPECT_EQ(d.updated.y, cases[i].expected.y);
    EXPECT_EQ(d.updated.width, cases[i].expected.width);
    EXPECT_EQ(d.updated.height, cases[i].expected.height);
    // Stamped with the moment the capture began.
    EXPECT_LE(d.frame->Timestamp(), webrtc::TimeMillis() - 500);
    EXPECT_GT(d.frame->Timestamp(), webrtc::TimeMillis() - 5000);
  }
  EXPECT_EQ(render->frames(), 3);
  EXPECT_EQ(render->last().get(), got.back().frame.get());  // one frame object for all
  EXPECT_EQ(s.state(), 0);  // Capture leaves a stopped source stopped
}

TEST_F(Source, TheSequenceWrapsAfter65535) {
  struct Sequences : DesktopCapturerInterface::Listener {
    void OnFrame(std::uint16_t sequence, ref_ptr<I420Frame>, const CaptureRect&, int) override {
      seen.push_back(sequence);
    }
    std::vector<std::uint16_t> seen;
  } sequences;
  auto& s = Make(0, true);
  // 65537 captures carry the uint16 sequence up to 65535 at index 65535 and back to 0 at index
  // 65536.
  constexpr int kFrames = 65537;
  for (int i = 0; i < kFrames; ++i) ScriptCapture(0, Frame(2, 2));
  // All captures run in one worker task, after switching to a listener that records only
  // sequences.
  OnWorker([&] {
    s.SetListener(&sequences);
    for (int i = 0; i < kFrames; ++i) s.Capture();
  });
  ASSERT_EQ(sequences.seen.size(), std::size_t{kFrames});
  EXPECT_EQ(sequences.seen[1], 1);
  EXPECT_EQ(sequences.seen[65535], 65535);
  EXPECT_EQ(sequences.seen[65536], 0);
}

TEST_F(Source, StartCapturesAtOnceAndPausedTicksRepeatTheLastFrame) {
  win::SetMonitors({{{0, 0, 64, 32}, {}}});
  auto& s = Make(0, true);
  ref_ptr<RecordingRender> render(new RecordingRender);
  OnWorker([&] {
    s.Show(render.get());
    // At 1000 frames per second the period is 1 ms, so paused ticks pile up quickly; each delivers
    // status 1, sequence 0 and the first frame's object.
    s.SetFrameRate(1000);
    s.Start();
    // The first frame was captured inside Start.
    EXPECT_EQ(listener_.count(), 1u);
    s.Pause();
  });
  ASSERT_TRUE(WaitFor([&] { return listener_.count() >= 5 && render->frames() >= 5; }));
  const auto got = listener_.deliveries();
  EXPECT_EQ(got[0].status, 0);
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].status, 1);
    EXPECT_EQ(got[i].sequence, 0);
    EXPECT_EQ(got[i].frame.get(), got[0].frame.get());
  }
  // Slow the ticks down, then resume: no capture happens within Start.
  OnWorker([&] { s.SetFrameRate(1); });
  const std::size_t before_slow_tick = listener_.count();
  // One delivery after the change shows the slow period is in effect, so the next block can check
  // that Start itself delivered nothing.
  ASSERT_TRUE(WaitFor([&] { return listener_.count() > before_slow_tick; }));
  const std::size_t before = listener_.count();
  OnWorker([&] {
    s.Start();
    EXPECT_EQ(listener_.count(), before);
    EXPECT_EQ(s.state(), 1);
    s.Stop();
  });

  // Above 1000 frames per second the period is 0: captures run back to back.
  listener_.clear();
  OnWorker([&] {
    s.SetFrameRate(2000);
    s.Start();
  });
  EXPECT_TRUE(WaitFor([&] { return listener_.count() >= 50; }));
  OnWorker([&] { s.Stop(); });
}

TEST_F(Source, AGoneWindowEndsTheCaptureWhetherRunningOrPaused) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused);
    // In both passes the destroyed window ends the capture with status 2, sequence 0, no frame and
    // an empty region, and the source goes back to state 0.
    const win::HWND w = MakeWindow(u"doomed", {0, 0, 40, 30}, 0xFF112233u);
    auto& s = Make(static_cast<std::int64_t>(w), false, "doomed");
    ref_ptr<RecordingRender> render(new RecordingRender);
    OnWorker([&] {
      s.Show(render.get());
      s.SetFrameRate(1000);
      s.Start();
      if (paused) s.Pause();
    });
    // Read right after the worker call returns: Start delivered the first frame inside it.
    const Delivery first = listener_.deliveries().front();  // paused ticks may follow
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.frame->Width(), 40);
    win::DestroyWindow(w);
    ASSERT_TRUE(WaitFor([&] { return listener_.last().status == 2; }));
    const int rendered = render->frames();
    const Delivery end = listener_.last();
    EXPECT_EQ(end.sequence, 0);
    EXPECT_FALSE(end.frame);
    EXPECT_EQ(end.updated.width, 0);
    EXPECT_EQ(OnWorker([&] { return s.state(); }), 0);
    EXPECT_EQ(render->frames(), rendered);  // renderers are not told
    // Deleted here and source_ cleared so the next pass and TearDown begin with no source.
    OnWorker([&] { delete source_; });
    source_ = nullptr;
    listener_.clear();
  }
}

TEST_F(Source, UnusableAndFailedCapturesReportTheLastGoodFrame) {
  auto& s = Make(0, true);
  ref_ptr<RecordingRender> render(new RecordingRender);
  OnWorker([&] { s.Show(render.get()); });
  // In order: a 0x10 frame gives status 1 with no frame yet, 16x16 gives status 0, the temporary
  // error and the 16x0 frame repeat that good frame with status 1, and the permanent error gives
  // status 2 without a frame.
  ScriptCapture(0, Frame(0, 10));
  ScriptCapture(0, Frame(16, 16));
  ScriptCapture(0, Failure(Result::ERROR_TEMPORARY));
  ScriptCapture(0, Frame(16, 0));
  ScriptCapture(0, Failure(Result::ERROR_PERMANENT));
  // The next screen capturer creation fails once, so that Capture delivers nothing and the script
  // stays untouched for the five that follow.
  webrtc::test::FailCapturerCreation(webrtc::test::CapturerKind::kScreen, 1);
  OnWorker([&] { s.Capture(); });  // no capturer this time: nothing at all
  EXPECT_EQ(listener_.count(), 0u);
  for (int i = 0; i < 5; ++i) OnWorker([&] { s.Capture(); });
  const auto got = listener_.deliveries();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].status, 1);
  EXPECT_FALSE(got[0].frame);  // before the first good frame
  EXPECT_EQ(got[1].status, 0);
  for (int i : {2, 3}) {
    EXPECT_EQ(got[i].status, 1);
    EXPECT_EQ(got[i].frame.get(), got[1].frame.get());
  }
  EXPECT_EQ(got[4].status, 2);
  EXPECT_FALSE(got[4].frame);
  EXPECT_EQ(render->frames(), 3);  // the good frame, then again on each status 1
  EXPECT_TRUE(
      Logged("top/win/desktop_capturer/src/desktop_capture_source_impl OnCaptureResult: "
             "Invalid DesktopFrame"));

  // After a permanent error the source can start again.
  ScriptCapture(0, Frame(16, 16));
  // Start captures at once; the sequence continues at 1 after the single good frame's 0.
  OnWorker([&] { s.Start(); });
  EXPECT_EQ(listener_.last().status, 0);
  EXPECT_EQ(listener_.last().sequence, 1);
}

TEST_F(Source, RenderersAreShownOnceAndClearedOnHide) {
  auto& s = Make(0, true);
  // Showing the same renderer twice registers it once, and null is ignored; Hide clears any
  // renderer, shown or not, and a hidden one gets no more frames.
  ref_ptr<RecordingRender> shown(new RecordingRender), never_shown(new RecordingRender);
  OnWorker([&] {
    s.SetListener(nullptr);
    s.Show(shown.get());
    s.Show(shown.get());
    s.Show(nullptr);
  });
  ScriptCapture(0, Frame(8, 8));
  OnWorker([&] { s.Capture(); });
  EXPECT_EQ(shown->frames(), 1);  // without a listener, frames still reach renderers
  OnWorker([&] {
    s.Hide(shown.get());
    s.Hide(never_shown.get());
    s.Hide(nullptr);
  });
  EXPECT_EQ(shown->clears(), 1);
  EXPECT_EQ(never_shown->clears(), 1);
  OnWorker([&] { s.Capture(); });
  EXPECT_EQ(shown->frames(), 1);
}

}  // namespace
}  // namespace velto::testing
