/*
 * Tests window timers through the thread's message queue: ticks arrive as WM_TIMER for the window
 * and timer id, KillTimer stops them and leaves none pending, a thread that stops pumping finds
 * one tick waiting rather than one per period, and bad windows or timer procedures are refused.
 * Busy loops stop at a five-second deadline so a missing tick fails the test instead of hanging
 * it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/windows/system.h"
#include "platform/windows/windows.h"

namespace pelora::win {
namespace {

using Clock = std::chrono::steady_clock;

LRESULT Plain(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, msg, wp, lp); }

HWND MakeWindow() {
  static const bool once = [] {
    RegisterClassExW(WNDCLASSEXW{0, Plain, u"TimerTarget"});
    return true;
  }();
  (void)once;
  return CreateWindowExW(0, u"TimerTarget", u"", 0, 0, 0, 10, 10, 0);
}

// Takes every queued message; counts the WM_TIMERs of `id`.
int DrainTicks(std::uintptr_t id) {
  int ticks = 0;
  MSG msg;
  while (PeekMessageW(msg, 0, 0, 0, PM_REMOVE))
    ticks += msg.message == WM_TIMER && msg.wParam == id;
  return ticks;
}

TEST(WindowTimers, TicksReachThePumpingThreadUntilKilled) {
  HWND w = MakeWindow();
  ASSERT_EQ(SetTimer(w, 7, 10, nullptr), 7u);
  int ticks = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  MSG msg;
  while (ticks < 3 && Clock::now() < deadline) {
    // Messages that are not ticks are removed and dropped.
    if (PeekMessageW(msg, 0, 0, 0, PM_REMOVE) && msg.message == WM_TIMER) {
      EXPECT_EQ(msg.hwnd, w);
      EXPECT_EQ(msg.wParam, 7u);
      ++ticks;
    }
  }
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(KillTimer(w, 7), TRUE);
  EXPECT_EQ(DrainTicks(7), 0) << "a killed timer leaves no tick behind";
  EXPECT_EQ(KillTimer(w, 7), FALSE);
  DestroyWindow(w);
}

TEST(WindowTimers, AThreadThatDoesNotPumpHasOneTickWaiting) {
  HWND w = MakeWindow();
  ASSERT_EQ(SetTimer(w, 1, 10, nullptr), 1u);
  MSG msg;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // Spins until the first tick is queued; PM_NOREMOVE leaves it in place.
  while (!PeekMessageW(msg, 0, 0, 0, PM_NOREMOVE) && Clock::now() < deadline) {
  }
  // Six more periods pass without pumping.
  const auto until = Clock::now() + std::chrono::milliseconds(60);
  while (Clock::now() < until) {
  }
  // Six periods passed, yet only one WM_TIMER is pending.
  EXPECT_EQ(DrainTicks(1), 1);
  KillTimer(w, 1);
  DestroyWindow(w);
}

TEST(WindowTimers, RefusesMissingWindowsAndTimerProcedures) {
  SetLastError(0);
  // 0x7777 names no window, so the call fails with ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_EQ(SetTimer(0x7777, 1, 16, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  HWND w = MakeWindow();
  // A timer procedure is refused with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(SetTimer(w, 1, 16, [](HWND, UINT, std::uintptr_t, DWORD) {}), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DestroyWindow(w);
}

}  // namespace
}  // namespace pelora::win
