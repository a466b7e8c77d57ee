/*
 * Tests the display layer against scripted monitors, which the fixture installs before each test
 * and clears after. The tests check monitor info and device enumeration, which monitor a window
 * maps to, how EnumDisplayMonitors splits a client area, window placement and display affinity,
 * stretching with and without halftone, DWM thumbnails and the scripted OS version. Windows come
 * from one lazily registered popup class and are destroyed within each test.
 */
#include "platform/windows/display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/system.h"
#include "platform/windows/windows.h"

namespace pelora::win {
namespace {

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

HWND Popup(RECT r, LONG style = WS_POPUP | WS_VISIBLE) {
  // The static initializer runs once per process, so only the first call registers the class.
  static const bool registered = [] {
    RegisterClassExW(WNDCLASSEXW{0, Proc, u"DisplayTest"});
    return true;
  }();
  (void)registered;
  return CreateWindowExW(0, u"DisplayTest", u"", style, r.left, r.top, r.right - r.left,
                         r.bottom - r.top, 0);
}

class Display : public ::testing::Test {
 protected:
  void SetUp() override {
    // A primary at 0,0,100,100 with a smaller work area, a detached device, and an attached one at
    // 100,0,300,50 without a work area; only attached devices get monitor handles, so that third
    // device is monitor 2.
    SetMonitors(
        {{{0, 0, 100, 100}, {0, 0, 100, 90}}, {{0, 0, 0, 0}, {}, false}, {{100, 0, 300, 50}, {}}});
  }
  void TearDown() override { SetMonitors({}); }
};

TEST_F(Display, MonitorsDevicesAndTheWindowsOnThem) {
  MONITORINFO info;
  ASSERT_TRUE(GetMonitorInfoA(1, &info));
  EXPECT_EQ(info.rcWork, (RECT{0, 0, 100, 90}));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  ASSERT_TRUE(GetMonitorInfoA(2, &info));
  EXPECT_EQ(info.rcWork, info.rcMonitor);  // no work area given: the whole monitor
  EXPECT_FALSE(GetMonitorInfoA(3, &info));
  // A cbSize other than the structure's own is refused.
  info.cbSize = 8;
  EXPECT_FALSE(GetMonitorInfoA(1, &info));

  DISPLAY_DEVICEW device;
  std::vector<DWORD> flags;
  // Enumeration runs until the call fails; the detached device is still listed, with no state
  // flags, and device is left holding the third, DISPLAY3.
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i)
    flags.push_back(device.StateFlags);
  EXPECT_EQ(flags,
            (std::vector<DWORD>{DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE,
                                0, DISPLAY_DEVICE_ATTACHED_TO_DESKTOP}));
  EXPECT_EQ(std::u16string(device.DeviceName), u"\\\\.\\DISPLAY3");
  // The screen width is the primary monitor's width, 100.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 100);
  SetMonitors({});
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);  // the one monitor from before
  // Reinstalls the three monitors for the rest of the test.
  SetUp();

  struct Case {
    RECT window;
    DWORD flags;
    HMONITOR expected;
  };
  // The first window overlaps monitor 1 by 10x10 and monitor 2 by 100x10, so the larger overlap
  // wins; the last lies 200 from monitor 2 and 400 from monitor 1, so nearest gives 2.
  const Case cases[] = {
      {{90, 0, 200, 10}, MONITOR_DEFAULTTONULL, 2},  // most of it on the second
      {{500, 500, 510, 510}, MONITOR_DEFAULTTONULL, 0},
      {{500, 500, 510, 510}, MONITOR_DEFAULTTOPRIMARY, 1},
      {{500, 10, 510, 20}, MONITOR_DEFAULTTONEAREST, 2},
  };
  for (const auto& c : cases) {
    const HWND w = Popup(c.window);
    EXPECT_EQ(MonitorFromWindow(w, c.flags), c.expected) << c.window.left;
    DestroyWindow(w);
  }

  // A window's device context sees the monitors' parts of its client area.
  const HWND w = Popup({50, 10, 150, 30});
  std::vector<RECT> parts;
  EnumDisplayMonitors(
      w, nullptr,
      [](HMONITOR, HDC, RECT* r, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<RECT>*>(data)->push_back(*r);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&parts));
  // The 100x20 client area spans screen x 50 to 150 and is cut at monitor 2's edge, x 100; each
  // part is in the window's client coordinates.
  EXPECT_EQ(parts, (std::vector<RECT>{{0, 0, 50, 20}, {50, 0, 100, 20}}));
  DestroyWindow(w);
}

TEST_F(Display, PlacementAndAffinityCalls) {
  const HWND w = Popup({10, 10, 50, 50});
  WINDOWPLACEMENT p;
  // A zero length is refused; the call wants the 44-byte structure size checked next.
  p.length = 0;
  EXPECT_FALSE(GetWindowPlacement(w, &p));
  p.length = sizeof p;
  ASSERT_EQ(sizeof p, 44u);
  ASSERT_TRUE(GetWindowPlacement(w, &p));
  EXPECT_EQ(p.rcNormalPosition, (RECT{10, 10, 50, 50}));
  EXPECT_FALSE(IsIconic(w));

  // The affinity 0x2 is refused, and a child window is refused even WDA_MONITOR.
  EXPECT_FALSE(SetWindowDisplayAffinity(w, 0x2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const HWND child = CreateWindowExW(0, u"DisplayTest", u"", WS_CHILD, 0, 0, 5, 5, w);
  EXPECT_FALSE(SetWindowDisplayAffinity(child, WDA_MONITOR));
  DestroyWindow(w);
  DWORD affinity = 0;
  // The handle is stale once destroyed, so the getter reports ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_FALSE(GetWindowDisplayAffinity(w, &affinity));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Display, StretchingAveragesOnlyInHalftoneMode) {
  const HDC screen = GetDC(0);
  const HDC src = CreateCompatibleDC(screen), dst = CreateCompatibleDC(screen);
  const HBITMAP a = CreateCompatibleBitmap(screen, 2, 1), b = CreateCompatibleBitmap(screen, 1, 1);
  EXPECT_EQ(CreateCompatibleBitmap(screen, 0, 1), 0u);
  SelectObject(src, a);
  // The DC's previous bitmap is kept so it can be selected back, which frees b for deletion.
  const HGDIOBJ stock = SelectObject(dst, b);
  // Two pixels drawn from a window whose content is black and white.
  const HWND w = Popup({0, 0, 2, 1});
  SetWindowContent(w, 2, 1, {0xFF000000u, 0xFFFFFFFFu});
  ASSERT_TRUE(PrintWindow(w, src, PW_RENDERFULLCONTENT));
  DestroyWindow(w);

  std::uint32_t pixel = 0;
  // In the default mode shrinking 2x1 to 1x1 keeps one source pixel, the black one.
  ASSERT_TRUE(StretchBlt(dst, 0, 0, 1, 1, src, 0, 0, 2, 1, SRCCOPY));
  GetBitmapBits(b, 4, &pixel);
  EXPECT_EQ(pixel, 0xFF000000u);
  SetStretchBltMode(dst, HALFTONE);
  ASSERT_TRUE(StretchBlt(dst, 0, 0, 1, 1, src, 0, 0, 2, 1, SRCCOPY));
  GetBitmapBits(b, 4, &pixel);
  // Halftone averages the two pixels: each color channel of 0x00 and 0xFF gives 0x80, alpha stays
  // 0xFF.
  EXPECT_EQ(pixel, 0xFF808080u);
  EXPECT_FALSE(BitBlt(dst, 0, 0, 1, 1, src, 0, 0, 0x00EE0086 /* SRCPAINT */));

  EXPECT_FALSE(DeleteObject(b));  // still selected
  SelectObject(dst, stock);
  EXPECT_TRUE(DeleteObject(b));
  SelectObject(src, stock);
  EXPECT_TRUE(DeleteObject(a));
  DeleteDC(src);
  DeleteDC(dst);
  ReleaseDC(0, screen);
  // Every DC and bitmap made above has been released.
  EXPECT_EQ(GdiObjectCount(), 0u);
}

TEST_F(Display, ThumbnailsNeedTwoLiveWindowsAndTheVersionIsScripted) {
  const HWND dst = Popup({0, 0, 10, 10}), src = Popup({0, 0, 20, 10});
  HTHUMBNAIL t = 0;
  // A window cannot be its own thumbnail source.
  EXPECT_EQ(DwmRegisterThumbnail(dst, dst, &t), E_INVALIDARG);
  ASSERT_EQ(DwmRegisterThumbnail(dst, src, &t), S_OK);
  SIZE size;
  ASSERT_EQ(DwmQueryThumbnailSourceSize(t, &size), S_OK);
  EXPECT_EQ(size.cx, 20);
  DestroyWindow(src);
  // Destroying the source makes queries fail, yet the thumbnail can still be unregistered once.
  EXPECT_EQ(DwmQueryThumbnailSourceSize(t, &size), E_INVALIDARG);
  EXPECT_EQ(DwmUnregisterThumbnail(t), S_OK);
  EXPECT_EQ(DwmUnregisterThumbnail(t), E_INVALIDARG);
  RECT bounds;
  // A size of 8 is refused as not matching a RECT.
  EXPECT_EQ(DwmGetWindowAttribute(dst, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, 8), E_INVALIDARG);
  DestroyWindow(dst);

  SetOsVersion(10, 0, 22631);
  const auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(
      GetProcAddress(GetModuleHandleW(u"NTDLL.DLL"), "RtlGetVersion"));
  ASSERT_NE(rtl_get_version, nullptr);
  RTL_OSVERSIONINFOW info;
  EXPECT_EQ(rtl_get_version(&info), 0);
  EXPECT_EQ(info.dwBuildNumber, 22631u);
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "RtlGetNtVersionNumbers"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"user32.dll"), 0u);
  // Sets 19045 again so the scripted 22631 does not reach later tests.
  SetOsVersion(10, 0, 19045);
}

}  // namespace
}  // namespace pelora::win
