/*
 * Drives the screen and window capturers against the simulated window layer. Test windows are
 * painted one colour, monitors are installed per test, and each case checks what a capture
 * returns. Frames reach the test through Results, which keeps the last result and frame of each
 * callback. The last case queues scripted outcomes and injected failures through the test
 * controls, then reads back their counters.
 */
#include <gtest/gtest.h>

#include "platform/desktop_capture/capture_test_control.h"
#include "platform/desktop_capture/desktop_capturer.h"
#include "platform/windows/windows.h"

namespace webrtc {
namespace {

namespace win = pelora::win;
using Result = DesktopCapturer::Result;

win::LRESULT Proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  return win::DefWindowProcW(h, m, w, l);
}

// A visible popup window at (x, y) of one colour.
win::HWND Window(const std::u16string& title, int x, int y, int w, int h, std::uint32_t argb,
                 win::DWORD ex_style = 0) {
  // The window class is registered once for the process, by the static's initialiser on the first
  // call.
  static const bool registered = [] {
    win::RegisterClassExW(win::WNDCLASSEXW{0, Proc, u"CaptureTest"});
    return true;
  }();
  (void)registered;
  const win::HWND hwnd = win::CreateWindowExW(ex_style, u"CaptureTest", title,
                                              win::WS_POPUP | win::WS_VISIBLE, x, y, w, h, 0);
  // Content is w * h copies of one ARGB value, so a 40x40 window gets 1600 pixels.
  win::SetWindowContent(hwnd, w, h, std::vector<std::uint32_t>(std::size_t(w) * h, argb));
  return hwnd;
}

struct Results : DesktopCapturer::Callback {
  void OnCaptureResult(Result r, std::unique_ptr<DesktopFrame> f) override {
    result = r;
    frame = std::move(f);
    ++calls;
  }
  std::uint32_t Pixel(int x, int y) const {
    // Reads the bytes B, G, R, A as one little-endian uint32, which is 0xAARRGGBB. Pixels
    // therefore compare directly with the argb values the windows were painted with.
    return *reinterpret_cast<const std::uint32_t*>(frame->GetFrameDataAtPos({x, y}));
  }
  // Starts at ERROR_PERMANENT, so a capture that never calls back fails the SUCCESS checks.
  Result result = Result::ERROR_PERMANENT;
  std::unique_ptr<DesktopFrame> frame;
  int calls = 0;
};

class Capturers : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Reset();
    // Monitor rects are left, top, right, bottom. Screen 0 is 200x100 at the origin, screen 1 is
    // detached, and screen 2 is 100x50 at (200, 0).
    win::SetMonitors({{{0, 0, 200, 100}, {}}, {{0, 0, 0, 0}, {}, false}, {{200, 0, 300, 50}, {}}});
  }
  void TearDown() override {
    for (auto h : windows_) win::DestroyWindow(h);
    win::SetMonitors({});
  }
  win::HWND Add(win::HWND h) {
    windows_.push_back(h);
    return h;
  }
  std::vector<win::HWND> windows_;
};

TEST_F(Capturers, AScreenIsComposedInZOrderWithoutExcludedWindows) {
  auto screen = DesktopCapturer::CreateScreenCapturer(DesktopCaptureOptions::CreateDefault());
  DesktopCapturer::SourceList list;
  ASSERT_TRUE(screen->GetSourceList(&list));
  ASSERT_EQ(list.size(), 2u);  // the detached output has no source
  EXPECT_EQ(list[0].id, 0);
  EXPECT_EQ(list[1].id, 2);

  // In screen 2's coordinates (x minus 200), "below" covers x 0 to 29, "above" covers x 10 to 19
  // and y 10 to 19, and "hidden" covers x 50 to 59 and y 0 to 9.
  Add(Window(u"below", 190, 0, 40, 40, 0xFF0000FFu));
  const win::HWND above = Add(Window(u"above", 210, 10, 10, 10, 0xFF00FF00u));
  const win::HWND hidden = Add(Window(u"hidden", 250, 0, 10, 10, 0xFFFF0000u));
  ASSERT_TRUE(win::SetWindowDisplayAffinity(hidden, win::WDA_EXCLUDEFROMCAPTURE));

  Results results;
  screen->Start(&results);
  screen->SelectSource(2);
  screen->CaptureFrame();
  ASSERT_EQ(results.result, Result::SUCCESS);
  ASSERT_EQ(results.frame->size(), DesktopSize(100, 50));
  EXPECT_EQ(results.Pixel(0, 0), 0xFF0000FFu);    // "below", spilling over from screen 0
  EXPECT_EQ(results.Pixel(15, 15), 0xFF00FF00u);  // "above" covers it
  EXPECT_EQ(results.Pixel(55, 5), 0xFF000000u);   // "hidden" is left out: desktop
  EXPECT_EQ(results.frame->updated_region().rects().size(), 1u);

  // With WDA_MONITOR the window shows as black in captures, so its area reads like the black
  // desktop.
  ASSERT_TRUE(win::SetWindowDisplayAffinity(above, win::WDA_MONITOR));
  screen->CaptureFrame();
  EXPECT_EQ(results.Pixel(15, 15), 0xFF000000u);
  win::WINDOWPLACEMENT minimised;
  minimised.showCmd = win::SW_SHOWMINIMIZED;
  ASSERT_TRUE(win::SetWindowPlacement(above, &minimised));
  screen->CaptureFrame();
  EXPECT_EQ(results.Pixel(15, 15), 0xFF0000FFu);  // minimised windows are not drawn

  screen->SelectSource(1);  // the detached output
  screen->CaptureFrame();
  EXPECT_EQ(results.result, Result::ERROR_PERMANENT);
  EXPECT_FALSE(results.frame);
  // Checks that the captures, the failed one included, released every GDI object they made.
  EXPECT_EQ(win::GdiObjectCount(), 0u);
}

TEST_F(Capturers, WindowsAreListedAndPrintedUntilTheyAreGone) {
  const win::HWND w = Add(Window(u"Ümlaut", 10, 10, 30, 20, 0xFF123456u));
  Add(Window(u"tool", 0, 0, 5, 5, 0, win::WS_EX_TOOLWINDOW));
  // Tool windows and untitled windows are not offered as sources, so only "Ümlaut" is listed.
  Add(Window(u"", 0, 0, 5, 5, 0));
  auto capturer = DesktopCapturer::CreateWindowCapturer(DesktopCaptureOptions::CreateDefault());
  DesktopCapturer::SourceList list;
  ASSERT_TRUE(capturer->GetSourceList(&list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, static_cast<DesktopCapturer::SourceId>(w));
  // The UTF-16 title arrives as UTF-8.
  EXPECT_EQ(list[0].title, "Ümlaut");

  Results results;
  capturer->Start(&results);
  EXPECT_TRUE(capturer->SelectSource(list[0].id));
  capturer->CaptureFrame();
  ASSERT_EQ(results.result, Result::SUCCESS);
  EXPECT_EQ(results.frame->size(), DesktopSize(30, 20));
  EXPECT_EQ(results.frame->top_left(), DesktopVector(10, 10));
  EXPECT_EQ(results.Pixel(29, 19), 0xFF123456u);

  win::DestroyWindow(w);
  capturer->CaptureFrame();
  EXPECT_EQ(results.result, Result::ERROR_TEMPORARY);
  EXPECT_FALSE(results.frame);
  // Two calls for two captures: the failed capture still reports exactly once.
  EXPECT_EQ(results.calls, 2);
}

TEST_F(Capturers, ScriptedOutcomesComeFirstAndFaultsAreCounted) {
  test::ScriptedCapture big;
  big.size = DesktopSize(64, 32);
  big.fill = 0xFFABCDEFu;
  big.capture_time_ms = 7;
  big.updated = {DesktopRect::MakeLTRB(1, 2, 3, 4)};
  test::ScriptedCapture temporary;
  temporary.result = Result::ERROR_TEMPORARY;
  test::ScriptedCapture empty;
  empty.no_frame = true;
  // Queues three outcomes for source 0, consumed in order by the next three captures; the last is
  // a success without a frame.
  for (const auto& s : {big, temporary, empty}) test::ScriptCapture(0, s);

  auto screen = DesktopCapturer::CreateScreenCapturer(DesktopCaptureOptions::CreateDefault());
  Results results;
  screen->Start(&results);
  screen->SelectSource(0);
  screen->CaptureFrame();
  ASSERT_TRUE(results.frame);
  EXPECT_EQ(results.frame->size(), DesktopSize(64, 32));
  EXPECT_EQ(results.Pixel(63, 31), 0xFFABCDEFu);
  EXPECT_EQ(results.frame->capture_time_ms(), 7);
  EXPECT_EQ(results.frame->updated_region().rects()[0], DesktopRect::MakeLTRB(1, 2, 3, 4));
  screen->CaptureFrame();
  EXPECT_EQ(results.result, Result::ERROR_TEMPORARY);
  screen->CaptureFrame();
  EXPECT_EQ(results.result, Result::SUCCESS);
  EXPECT_FALSE(results.frame);
  screen->CaptureFrame();  // the script is used up: a real capture of screen 0
  ASSERT_TRUE(results.frame);
  EXPECT_EQ(results.frame->size(), DesktopSize(200, 100));

  // Fails only the next window capturer's creation. The one after succeeds and is the only one
  // counted as made.
  test::FailCapturerCreation(test::CapturerKind::kWindow, 1);
  EXPECT_FALSE(DesktopCapturer::CreateWindowCapturer({}));
  EXPECT_TRUE(DesktopCapturer::CreateWindowCapturer({}));
  test::FailSourceList(test::CapturerKind::kScreen, 1);
  DesktopCapturer::SourceList list;
  EXPECT_FALSE(screen->GetSourceList(&list));
  EXPECT_TRUE(screen->GetSourceList(&list));
  DxgiDuplicatorController::Instance()->Reset();
  const auto record = test::Recorded();
  EXPECT_EQ(record.dxgi_resets, 1);
  // Three scripted captures and one real one make four.
  EXPECT_EQ(record.captures, 4);
  EXPECT_EQ(record.window_capturers_made, 1);
}

}  // namespace
}  // namespace webrtc
