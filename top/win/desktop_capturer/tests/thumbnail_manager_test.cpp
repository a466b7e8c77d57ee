/*
 * Tests ThumbnailManager: fitting a source size into a target box with the aspect ratio kept,
 * copying screens from their monitor, and printing windows through a DWM thumbnail in a render
 * window placed beyond the rightmost monitor. The fixture lays out two monitors, the left one with
 * a work area shorter than its bounds, and fills each with a coloured window. It then refreshes
 * the stored rightmost edge, which later window placements depend on. Results are checked by size,
 * by every pixel's colour, by log lines and by the count of live GDI objects.
 */
#include "top/win/desktop_capturer/src/thumbnail_manager.h"

#include "capture_fixture.h"

namespace velto::testing {
namespace {

constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

class Thumbnails : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    // Left monitor is 1920x1080 with a 1920x1040 work area; the right one is 1280x1024 starting at
    // x 1920, so the rightmost edge is 3200.
    win::SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {}}});
    Window(u"left", {0, 0, 1920, 1080}, kRed);
    Window(u"right", {1920, 0, 3200, 1024}, kGreen);
    ThumbnailManager::RefreshRightmostMonitorLocation();
  }

  // Fails on an empty bitmap, then on the first pixel that differs from argb, reporting its value
  // in hex and its x,y position.
  static ::testing::AssertionResult AllPixels(const Bitmap& b, std::uint32_t argb) {
    if (b.px.empty()) return ::testing::AssertionFailure() << "no pixels";
    for (std::size_t i = 0; i < b.px.size(); ++i)
      if (b.px[i] != argb)
        return ::testing::AssertionFailure()
               << std::hex << b.px[i] << " at " << std::dec << i % b.width << "," << i / b.width;
    return ::testing::AssertionSuccess();
  }
};

TEST_F(Thumbnails, AdaptedSizesKeepTheAspectRatio) {
  struct Case {
    int rw, rh, tw, th;
    bool ok;
    int w, h;
  };
  // 1920x1080 into 320x240 is limited by width, giving 320x180; 1080x1920 is limited by height,
  // 240*1080/1920 = 135; 1366x768 into 300x200 gives 300*768/1366 = 168.6, truncated to 168. A
  // 1-wide target would give a height of 0, so it fails, as does a zero side; either way w and h
  // stay -1.
  const Case cases[] = {
      {1920, 1080, 320, 240, true, 320, 180}, {1080, 1920, 320, 240, true, 135, 240},
      {1366, 768, 300, 200, true, 300, 168},  {1920, 1080, 1, 100, false, -1, -1},
      {0, 0, 320, 240, false, -1, -1},        {100, 0, 320, 240, false, -1, -1},
  };
  for (const auto& c : cases) {
    int w = -1, h = -1;
    EXPECT_EQ(ThumbnailManager::CalculateAdaptedSize(c.rw, c.rh, c.tw, c.th, w, h), c.ok)
        << c.rw << "x" << c.rh;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  EXPECT_TRUE(
      Logged("CalculateAdaptedSize failed for realWidth: 1920, realHeight: 1080, "
             "targetWidth: 1, targetHeight: 100"));
}

TEST_F(Thumbnails, ScreensAreCopiedFromTheirDisplayAndFitted) {
  ThumbnailManager m;
  struct Case {
    std::int64_t id;
    int w, h;
    int out_w, out_h;
    std::uint32_t colour;
  };
  // The right screen, 1280x1024 into 320x240, is limited by height: 240*1280/1024 = 300.
  const Case cases[] = {
      {0, 320, 240, 320, 180, kRed},
      {1, 320, 240, 300, 240, kGreen},
      {0, 1, 100, 1, 100, kRed},  // cannot be fitted: the whole screen squeezed in
  };
  for (const auto& c : cases) {
    const Bitmap b = TakeBitmap(m.GetThumbnailBitmapForScreen(c.id, c.w, c.h));
    EXPECT_EQ(b.width, c.out_w) << c.id;
    EXPECT_EQ(b.height, c.out_h) << c.id;
    EXPECT_TRUE(AllPixels(b, c.colour)) << c.id;
  }
  mova_test_reset();
  EXPECT_EQ(m.GetThumbnailBitmapForScreen(0, 0, 100), 0u);
  EXPECT_EQ(m.GetThumbnailBitmapForWindow(windows_[0], 100, -1), 0u);
  // Log() is expected to be empty right after the reset, so the zero and negative sizes must fail
  // without writing a log line.
  EXPECT_EQ(Log(), "");  // sizes of 0 or less are refused silently
  EXPECT_EQ(m.GetThumbnailBitmapForScreen(7, 320, 240), 0u);
  EXPECT_TRUE(Logged("GetThumbnailBitmapForScreen: Invalid screen id: 7"));
  // A non-zero count here means a handle was left behind by one of the calls above.
  EXPECT_EQ(win::GdiObjectCount(), 0u);
}

TEST_F(Thumbnails, AWindowIsPrintedThroughItsThumbnailBeyondTheRightmostMonitor) {
  const win::HWND w = Window(u"blue", {10, 10, 210, 110}, kBlue);
  ThumbnailManager first, second;
  // The 200x100 window fitted into 300x300 is limited by width, giving 300x150.
  Bitmap b = TakeBitmap(first.GetThumbnailBitmapForWindow(w, 300, 300));
  EXPECT_EQ(b.width, 300);
  EXPECT_EQ(b.height, 150);
  EXPECT_TRUE(AllPixels(b, kBlue));
  TakeBitmap(second.GetThumbnailBitmapForWindow(w, 300, 300));

  win::RECT r1, r2;
  ASSERT_TRUE(win::GetWindowRect(first.RenderWindowForTesting(), r1));
  ASSERT_TRUE(win::GetWindowRect(second.RenderWindowForTesting(), r2));
  // Each manager's render window starts at or past the edge of 3200, and the second sits 300 to
  // the right of the first, so the two do not overlap.
  EXPECT_GE(r1.left, 3200);
  EXPECT_EQ(r2.left, r1.left + 300);
  EXPECT_FALSE(win::IsWindowVisible(first.RenderWindowForTesting()));

  // The registered thumbnail is reused; when it can no longer be measured
  // it is replaced within the same request.
  win::FailDwmCall("DwmQueryThumbnailSourceSize", win::E_FAIL, 1);
  win::FailDwmCall("DwmUnregisterThumbnail", win::E_FAIL, 1);
  b = TakeBitmap(first.GetThumbnailBitmapForWindow(w, 300, 300));
  EXPECT_TRUE(Logged("DwmQueryThumbnailSourceSize failed: (-2147467259"));
  // Logged under the operation that gave the thumbnail up.
  EXPECT_TRUE(Logged(
      "thumbnail_manager GetRealWindowSizeFromClient: DwmUnregisterThumbnail failed: (-2147467259"))
      << Log();
  EXPECT_TRUE(AllPixels(b, kBlue));

  // A moved monitor layout moves the render window with it.
  win::SetMonitors({{{0, 0, 4000, 1000}, {}}});
  ThumbnailManager::RefreshRightmostMonitorLocation();
  first.RefreshRenderWindowLocation();
  ASSERT_TRUE(win::GetWindowRect(first.RenderWindowForTesting(), r2));
  // With one 4000-wide monitor the edge moves from 3200 to 4000, and the render window keeps its
  // offset from that edge.
  EXPECT_EQ(r2.left, r1.left - 3200 + 4000);
  EXPECT_EQ(win::GdiObjectCount(), 0u);
}

TEST_F(Thumbnails, HiddenAndMinimisedWindowsAreMeasuredByTheirPlacement) {
  const win::HWND maximised = Window(u"max", {100, 100, 500, 300}, kBlue);
  const win::HWND restored = Window(u"min", {100, 100, 500, 300}, kBlue);
  win::WINDOWPLACEMENT p;
  // Both windows are minimised. The one that restores to maximised is measured by the work area of
  // its monitor, 1920x1040, so 100 wide gives 1040*100/1920 = 54. The other is measured by its
  // normal 400x200 rectangle, which gives 100x50.
  p.showCmd = win::SW_SHOWMINIMIZED;
  p.flags = win::WPF_RESTORETOMAXIMIZED;
  ASSERT_TRUE(win::SetWindowPlacement(maximised, &p));
  p.flags = 0;
  ASSERT_TRUE(win::SetWindowPlacement(restored, &p));
  ThumbnailManager a, b;
  const Bitmap by_work_area = TakeBitmap(a.GetThumbnailBitmapForWindow(maximised, 100, 100));
  EXPECT_EQ(by_work_area.width, 100);
  EXPECT_EQ(by_work_area.height, 54);  // 1920 x 1040
  const Bitmap by_normal = TakeBitmap(b.GetThumbnailBitmapForWindow(restored, 100, 100));
  EXPECT_EQ(by_normal.width, 100);
  EXPECT_EQ(by_normal.height, 50);  // 400 x 200
}

TEST_F(Thumbnails, AGoneWindowGivesABlankBitmapOfTheRequestedSize) {
  const win::HWND gone = MakeWindow(u"gone", {0, 0, 50, 50}, kBlue);
  win::DestroyWindow(gone);
  ThumbnailManager m;
  const Bitmap b = TakeBitmap(m.GetThumbnailBitmapForWindow(gone, 120, 90));
  EXPECT_TRUE(Logged("The window handle is invalid: "));
  EXPECT_TRUE(Logged("DwmRegisterThumbnail failed: "));
  EXPECT_EQ(b.width, 120);
  EXPECT_EQ(b.height, 90);
  // Both failures are logged, yet a zero-filled bitmap of the requested 120x90 is still returned.
  EXPECT_TRUE(AllPixels(b, 0u));
}

TEST_F(Thumbnails, WithoutAMonitorEdgeTheRowStartsFarOutside) {
  // The only monitor lies left of x 0, so no right edge is found; the stored edge falls back to
  // 768000 and the failure is logged.
  win::SetMonitors({{{-1920, 0, 0, 1080}, {}}});
  ThumbnailManager::RefreshRightmostMonitorLocation();
  EXPECT_EQ(ThumbnailManager::RightmostEdgeForTesting(), 768000);
  EXPECT_TRUE(Logged("RefreshRightmostMonitorLocation: GetRightmostMonitorLocation failed"));
}

}  // namespace
}  // namespace velto::testing
