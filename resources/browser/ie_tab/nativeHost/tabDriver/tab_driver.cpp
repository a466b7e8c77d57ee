/*
 * Holds the engine-independent parts of a tab driver. AttachToBrowserWindow makes the host window
 * a child of the external browser window, placed over its visible content area. Resize keeps it
 * there, and HandleFocus tracks which window has focus and activation. AttachToBrowserWindow has
 * to run first, since it fills browser_window and content_window, which the other methods read.
 * HandleFocus classifies focus, refocuses the document while a lost focus is being restored, and
 * sets restoring for the cases in its table.
 */
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver.h"

#include "platform/windows/windows.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver_host.h"

namespace pelora::tab_driver {

using namespace win;

// Converts content's screen rectangle into browser's client coordinates, so that a child of
// browser can be placed over content.
RECT ContentRectInBrowser(HWND content, HWND browser) {
  RECT r;
  GetWindowRect(content, r);
  POINT top_left{r.left, r.top};
  POINT bottom_right{r.right, r.bottom};
  ScreenToClient(browser, top_left);
  ScreenToClient(browser, bottom_right);
  return RECT{top_left.x, top_left.y, bottom_right.x, bottom_right.y};
}

void TabDriver::ClearFocusTracking() {
  focus_owner = FocusOwner::kNone;
  active_owner = FocusOwner::kNone;
  restoring = false;
}

// Deactivation drops any focus restore in progress.
bool TabDriver::SetActive(bool flag) {
  active = flag;
  if (!flag) ClearFocusTracking();
  return flag;
}

// The sizes passed in are ignored; the host window follows the content window's rectangle instead.
void TabDriver::Resize(std::int32_t, std::int32_t, std::int32_t) {
  if (!active) {
    ClearFocusTracking();
    return;
  }
  if (content_window != 0) {
    const RECT r = ContentRectInBrowser(content_window, browser_window);
    MoveWindow(host_window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  }
  HandleFocus();
}

// Focus and activation are each labelled as the browser window, the host window or anything else.
// While restoring and the browser window is active, the document is refocused. If the browser
// window also has focus, restoring ends; otherwise restoring stays set for the next call.
// Activation of the host window also ends restoring. Example: focus on an unknown window with the
// browser window active matches the case-2 row, which sets restoring, and the next such call
// refocuses the document.
void TabDriver::HandleFocus() {
  auto owner_of = [&](HWND h) {
    if (h == browser_window && h != 0) return FocusOwner::kChrome;
    if (h == host_window && h != 0) return FocusOwner::kDriver;
    return FocusOwner::kOthers;
  };
  auto word = [](FocusOwner o) {
    return o == FocusOwner::kChrome ? u" Chrome" : o == FocusOwner::kDriver ? u" Driver"
                                                                            : u" Others";
  };
  Trace(u"Handle Focus ----------------");
  focus_owner = owner_of(GetFocus());
  Trace(std::u16string(u"[Focus-on]") + word(focus_owner), true);
  active_owner = owner_of(GetActiveWindow());
  if (active_owner == FocusOwner::kDriver) restoring = false;
  Trace(std::u16string(u"[Activated]") + word(active_owner), true);

  using F = FocusOwner;
  if (restoring) {
    Trace(u"[Restoring]", true);
    if (focus_owner == F::kChrome && active_owner == F::kChrome) {
      FocusDocument();
      restoring = false;
      focus_owner = active_owner = F::kOthers;
      Trace(u" SetFocus Chrome", true);
    } else if (focus_owner == F::kOthers && active_owner == F::kChrome) {
      FocusDocument();
      Trace(u" SetFocus Main", true);
    }
    Trace(u" -- End", true);
  }

  struct Row {
    F focus, activated;
    const char16_t* trace;
    bool sets_restoring;
  };
  // The first matching pair wins. Every row except the one with focus elsewhere and the host
  // window active sets restoring.
  static constexpr Row kRows[] = {
      {F::kOthers, F::kOthers, u"--------> Disappeared Focus!!", true},
      {F::kOthers, F::kDriver, u"--------> WebView Focused!!", false},
      {F::kChrome, F::kChrome, u"--------> Omnibox Focused!!", true},
      {F::kDriver, F::kDriver, u"--------> Maybe Disappeared Focus!!", true},
      {F::kOthers, F::kChrome, u"--------> Maybe Disappeared Focus case-2!!", true},
  };
  for (const Row& row : kRows) {
    if (row.focus == focus_owner && row.activated == active_owner) {
      Trace(row.trace, true);
      if (row.sets_restoring) restoring = true;
      break;
    }
  }
  focus_owner = active_owner = F::kNone;
}

// Adds WS_CLIPSIBLINGS to any child whose class name contains that text, so it clips around its
// siblings such as the attached host window. Returning TRUE keeps the enumeration going.
BOOL FixD3DChildStyle(HWND hwnd, LPARAM) {
  std::string cls;
  GetClassNameA(hwnd, cls, 256);
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  if (cls.find("Intermediate D3D Window") != std::string::npos && !(style & WS_CLIPSIBLINGS))
    SetWindowLongW(hwnd, GWL_STYLE, style | WS_CLIPSIBLINGS);
  return TRUE;
}

// Returns an already attached browser window without redoing anything. The host is hidden, and the
// browser window is looked up by class and this driver's title, with up to ten tries. The first
// visible descendant is taken as the content area, or the browser's client area if there is none.
// The host becomes a child of the browser over that area and is shown again only if SetParent
// returned a previous parent. Returns 0 if no window matches.
HWND AttachToBrowserWindow(TabDriver* driver, HWND host_window) {
  if (host_window == 0) return 0;
  if (driver->browser_window != 0) return driver->browser_window;
  driver->Show(false);
  const std::u16string browser_class = u"Chrome_WidgetWin_1";
  HWND browser = 0;
  for (int attempt = 0; attempt < 10 && browser == 0; ++attempt)
    browser = FindWindowW(&browser_class, &driver->title);
  if (browser == 0) return 0;
  driver->browser_window = browser;

  HWND content = 0;
  EnumChildWindows(
      browser,
      [](HWND h, LPARAM data) {
        if (!IsWindowVisible(h)) return TRUE;
        *reinterpret_cast<HWND*>(data) = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&content));
  driver->content_window = content;
  RECT area;
  if (content != 0) {
    area = ContentRectInBrowser(content, browser);
  } else {
    // No visible descendant: cover the browser window's client area.
    GetClientRect(browser, area);
  }
  SetWindowLongW(host_window, GWL_STYLE, WS_CHILD);
  SetWindowPos(host_window, 0, area.left, area.top, area.right - area.left,
               area.bottom - area.top, SWP_NOZORDER | SWP_NOACTIVATE);
  const HWND previous = SetParent(host_window, browser);
  EnumChildWindows(browser, FixD3DChildStyle, 0);
  if (previous != 0) {
    driver->Show(true);
    UpdateWindow(browser);
    UpdateWindow(host_window);
  }
  return browser;
}

}  // namespace pelora::tab_driver
