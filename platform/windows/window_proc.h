// Window timers and the narrow window-procedure calls that subclassing code
// uses.
#pragma once

#include "platform/windows/system.h"
#include "platform/windows/types.h"

namespace pelora::win {

inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr UINT USER_TIMER_MINIMUM = 10;

using TIMERPROC = void (*)(HWND, UINT, std::uintptr_t, DWORD);

// Starts (or restarts) timer `id` of a window of this process: WM_TIMER
// (wParam the id) is posted to the window's thread every `elapse` ms, at
// least USER_TIMER_MINIMUM. Like the system, a thread that does not pump
// gets no pile of ticks: one WM_TIMER per timer waits at a time. Timer
// procedures are not supported (0, ERROR_INVALID_PARAMETER); a window that
// is not there gives 0 (ERROR_INVALID_WINDOW_HANDLE). Returns the id.
std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapse, TIMERPROC proc);
// Stops the timer and drops its waiting WM_TIMER; FALSE when none ran.
BOOL KillTimer(HWND hwnd, std::uintptr_t id);

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace pelora::win
