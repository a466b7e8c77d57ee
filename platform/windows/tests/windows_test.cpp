/*
 * Tests window behavior through a recording class whose procedure logs each message into the
 * calling thread's g_log, answers WM_USER with twice wParam and posts quit code 7 when a
 * parentless window is destroyed. The tests cover a cross-thread send, destroy order down a window
 * tree, the purge of a destroyed window's posted messages, z-order and geometry, when painting
 * comes, key state and focus moves. Tests share the main thread's queue, so each drains it at the
 * end, leaving no WM_QUIT or stray message for the next test.
 */
#include "platform/windows/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pelora::win {
namespace {

// Every message a window of the recording class receives, in order.
thread_local std::vector<std::pair<HWND, UINT>>* g_log = nullptr;

LRESULT RecordingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (g_log != nullptr) g_log->emplace_back(h, msg);
  // Gives each test a reply to check: 21 comes back as 42.
  if (msg == WM_USER) return static_cast<LRESULT>(wp) * 2;
  // Parentless windows include the message-only ones, which is how the first test's owner loop
  // gets its quit code.
  if (msg == WM_DESTROY && GetParent(h) == 0) PostQuitMessage(7);
  return DefWindowProcW(h, msg, wp, lp);
}

void RegisterRecordingClass() {
  static const bool once = [] {
    RegisterClassExW(WNDCLASSEXW{0, RecordingProc, u"Recording"});
    return true;
  }();
  (void)once;
}

HWND Make(HWND parent, LONG style, int x, int y, int w, int h, const std::u16string& name = u"") {
  RegisterRecordingClass();
  return CreateWindowExW(0, u"Recording", name, style, x, y, w, h, parent);
}

TEST(Windows, SendAcrossThreadsBlocksUntilTheOwnerHasHandledIt) {
  std::atomic<HWND> window{0};
  std::atomic<DWORD> handled_on{0};
  std::thread owner([&] {
    // Created on the owner thread, so that thread owns the window and runs its procedure.
    window = Make(HWND_MESSAGE, 0, 0, 0, 0, 0);
    MSG msg;
    while (GetMessageW(msg, 0, 0, 0)) DispatchMessageW(msg);
    // GetMessageW returns false for WM_QUIT, whose wParam carries the 7.
    handled_on = static_cast<DWORD>(msg.wParam);
  });
  while (window == 0) std::this_thread::yield();
  // The send blocks until the owner's loop has run RecordingProc for it on the owner thread.
  EXPECT_EQ(SendMessageW(window, WM_USER, 21, 0), 42);
  // WM_CLOSE reaches DefWindowProcW on the owner's thread, which destroys
  // the window; its WM_DESTROY ends the owner's loop with the quit code.
  SendMessageW(window, WM_CLOSE, 0, 0);
  owner.join();
  EXPECT_EQ(handled_on.load(), 7u);
  EXPECT_FALSE(IsWindow(window));
  // Sending to a destroyed window returns 0.
  EXPECT_EQ(SendMessageW(window, WM_USER, 1, 0), 0);
}

TEST(Windows, DestroyReachesTheParentBeforeItsChildrenAndFreesThemAll) {
  std::vector<std::pair<HWND, UINT>> log;
  g_log = &log;
  HWND top = Make(0, 0, 0, 0, 100, 100);
  HWND child = Make(top, WS_CHILD, 0, 0, 10, 10);
  HWND grandchild = Make(child, WS_CHILD, 0, 0, 5, 5);
  // Cleared so only the destroy messages are compared.
  log.clear();
  DestroyWindow(top);
  g_log = nullptr;
  std::vector<std::pair<HWND, UINT>> destroys;
  for (auto& e : log)
    if (e.second == WM_DESTROY || e.second == WM_NCDESTROY) destroys.push_back(e);
  // WM_DESTROY goes from the top down and WM_NCDESTROY from the deepest up, so a parent is told
  // first and freed last.
  const std::vector<std::pair<HWND, UINT>> expected{{top, WM_DESTROY},
                                                    {child, WM_DESTROY},
                                                    {grandchild, WM_DESTROY},
                                                    {grandchild, WM_NCDESTROY},
                                                    {child, WM_NCDESTROY},
                                                    {top, WM_NCDESTROY}};
  EXPECT_EQ(destroys, expected);
  EXPECT_FALSE(IsWindow(child));
  MSG msg;
  // top has no parent, so its WM_DESTROY left a quit message in the queue.
  ASSERT_TRUE(PeekMessageW(msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
}

TEST(Windows, ADestroyedWindowsPostedMessagesGoWithItAndTheThreadsStay) {
  HWND parent = Make(0, 0, 0, 0, 10, 10);
  HWND child = Make(parent, WS_CHILD, 0, 0, 5, 5);
  HWND other = Make(0, 0, 0, 0, 10, 10);
  PostMessageW(parent, WM_USER + 1, 0, 0);
  PostMessageW(0, WM_USER + 2, 0, 0);
  PostMessageW(child, WM_USER + 3, 0, 0);
  PostMessageW(other, WM_USER + 4, 0, 0);
  DestroyWindow(parent);
  std::vector<std::pair<HWND, UINT>> left;
  MSG msg;
  while (PeekMessageW(msg, 0, 0, 0, PM_REMOVE)) left.emplace_back(msg.hwnd, msg.message);
  // The parent's WM_DESTROY posts the quit message.
  const std::vector<std::pair<HWND, UINT>> expected{
      {0, WM_USER + 2}, {other, WM_USER + 4}, {0, static_cast<UINT>(WM_QUIT)}};
  EXPECT_EQ(left, expected);
  DestroyWindow(other);
  // Destroying other posts another quit message, which this loop drains along with anything else
  // left in the queue.
  while (PeekMessageW(msg, 0, 0, 0, PM_REMOVE)) {
  }
}

TEST(Windows, TreeZOrderAndGeometry) {
  HWND top = Make(0, WS_CAPTION, 100, 50, 400, 300, u"Top - Window");
  HWND a = Make(top, WS_CHILD, 10, 20, 50, 50);
  HWND b = Make(top, WS_CHILD | WS_VISIBLE, 30, 40, 60, 60);
  HWND inner = Make(a, WS_CHILD, 5, 5, 10, 10);
  // Newest on top; HWND_TOP raises.
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);

  std::vector<HWND> seen;
  EnumChildWindows(
      top,
      [](HWND h, LPARAM data) {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  // Depth first: a, then a's child, then b.
  EXPECT_EQ(seen, (std::vector<HWND>{a, inner, b}));

  // The caption (3, 26 here) offsets the client area.
  RECT r;
  ASSERT_TRUE(GetWindowRect(inner, r));
  // inner sits at top's origin plus the caption offset plus a's offset plus its own: 100+3+10+5 =
  // 118, 50+26+20+5 = 101, then 10 by 10.
  EXPECT_EQ(r, (RECT{100 + 3 + 10 + 5, 50 + 26 + 20 + 5, 118 + 10, 101 + 10}));
  POINT p{r.left, r.top};
  ScreenToClient(top, p);
  EXPECT_EQ(p.x, 15);
  EXPECT_EQ(p.y, 25);
  RECT client{0, 0, 200, 100};
  AdjustWindowRect(client, WS_CAPTION, FALSE);
  // The caption style widens the client rectangle by 3 on the left, right and bottom and by 26 on
  // top.
  EXPECT_EQ(client, (RECT{-3, -26, 203, 103}));

  EXPECT_EQ(GetAncestor(inner, GA_ROOT), top);
  const std::u16string cls = u"recording";  // class names ignore case
  const std::u16string name = u"Top - Window";
  EXPECT_EQ(FindWindowW(&cls, &name), top);
  const std::u16string other = u"Top - window";
  // Titles must match exactly, case included.
  EXPECT_EQ(FindWindowW(&cls, &other), 0u);

  // Visibility follows the ancestors; SetParent(NULL) leaves a child of the desktop.
  EXPECT_FALSE(IsWindowVisible(b));
  ShowWindow(top, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(b));
  // Returns the former parent; afterwards GWL_HWNDPARENT reads the desktop window.
  EXPECT_EQ(SetParent(a, 0), top);
  EXPECT_EQ(GetWindowLongW(a, GWL_HWNDPARENT), static_cast<LONG>(GetDesktopWindow()));
  DestroyWindow(a);
  DestroyWindow(top);
  MSG msg;
  while (PeekMessageW(msg, 0, 0, 0, PM_REMOVE)) {
  }
}

TEST(Windows, PaintComesWhenTheQueueIsEmptyAndErasesFirst) {
  std::vector<std::pair<HWND, UINT>> log;
  g_log = &log;
  HWND top = Make(0, 0, 0, 0, 50, 50);
  PostMessageW(top, WM_USER + 1, 0, 0);
  ShowWindow(top, SW_SHOW);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(msg, 0, 0, 0, PM_REMOVE));
  // The posted message comes first though ShowWindow came later: WM_PAINT is produced only once
  // nothing else is queued.
  EXPECT_EQ(msg.message, WM_USER + 1);
  ASSERT_TRUE(PeekMessageW(msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  log.clear();
  DispatchMessageW(msg);  // DefWindowProcW paints, which erases
  EXPECT_EQ(log, (std::vector<std::pair<HWND, UINT>>{{top, WM_PAINT}, {top, WM_ERASEBKGND}}));
  // Painting validated the window, so no second WM_PAINT follows.
  EXPECT_FALSE(PeekMessageW(msg, 0, 0, 0, PM_REMOVE));
  g_log = nullptr;
  DestroyWindow(top);
  while (PeekMessageW(msg, 0, 0, 0, PM_REMOVE)) {
  }
}

TEST(Windows, KeyStateFollowsTheKeyMessagesRead) {
  HWND top = Make(HWND_MESSAGE, 0, 0, 0, 0, 0);
  MSG msg;
  PostMessageW(top, WM_KEYDOWN, VK_CONTROL, 0);
  // Posting alone does not change the key state; only reading the key message does.
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);  // not read yet
  PeekMessageW(msg, 0, 0, 0, PM_REMOVE);
  // A key that is down reads negative.
  EXPECT_LT(GetKeyState(VK_CONTROL), 0);
  PostMessageW(top, WM_KEYUP, VK_CONTROL, 0);
  PeekMessageW(msg, 0, 0, 0, PM_REMOVE);
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
  DestroyWindow(top);
  while (PeekMessageW(msg, 0, 0, 0, PM_REMOVE)) {
  }
}

TEST(Windows, FocusMovesWithKillAndSetFocus) {
  std::vector<std::pair<HWND, UINT>> log;
  HWND a = Make(HWND_MESSAGE, 0, 0, 0, 0, 0);
  HWND b = Make(HWND_MESSAGE, 0, 0, 0, 0, 0);
  // Focus goes to a before logging starts, so only the switch is recorded.
  SetFocus(a);
  g_log = &log;
  EXPECT_EQ(SetFocus(b), a);
  g_log = nullptr;
  // The old window loses focus before the new one gains it.
  EXPECT_EQ(log, (std::vector<std::pair<HWND, UINT>>{{a, WM_KILLFOCUS}, {b, WM_SETFOCUS}}));
  EXPECT_EQ(GetFocus(), b);
  DestroyWindow(b);
  // Destroying the focused window leaves no focus.
  EXPECT_EQ(GetFocus(), 0u);
  DestroyWindow(a);
  MSG msg;
  while (PeekMessageW(msg, 0, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace
}  // namespace pelora::win
