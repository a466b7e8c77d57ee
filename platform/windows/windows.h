// Windows, window classes and per-thread message queues.
//
// Windows belong to the thread that created them; each thread that owns a
// window or waits on a send has its own queue. SendMessageW to another
// thread's window blocks until that thread has handled it (while waiting,
// the sender handles messages sent to it, so two threads sending to each
// other do not deadlock). When PELORA_PLATFORM_ROOT is set, every process
// publishes its windows under it, so that FindWindowW, EnumChildWindows and
// the geometry queries also see the windows of other processes, and a
// window can be parented into another process's window.
#pragma once

#include "platform/windows/display.h"
#include "platform/windows/types.h"
#include "platform/windows/window_proc.h"

#include <string>

namespace pelora::win {

ATOM RegisterClassExW(const WNDCLASSEXW& wc);
// Narrow forms: texts are UTF-8 (the ANSI code page here). A class records
// the instance it was registered with, and UnregisterClassA wants the same
// one; it fails while windows of the class exist.
ATOM RegisterClassExA(const WNDCLASSEXA* wc);
BOOL UnregisterClassA(const char* class_name, HINSTANCE instance);
HWND CreateWindowExA(DWORD ex_style, const char* class_name, const char* window_name, LONG style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param);
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Fills wc for a registered class; used to superclass it.
BOOL GetClassInfoExW(const std::u16string& class_name, WNDCLASSEXW& wc);

HWND CreateWindowExW(DWORD ex_style, const std::u16string& class_name,
                     const std::u16string& window_name, LONG style, int x, int y,
                     int width, int height, HWND parent, void* param = nullptr);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// A window of this process (not one published by another process).
bool IsLocalWindow(HWND hwnd);

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void PostQuitMessage(int exit_code);
// Returns 0 for WM_QUIT, -1 on error, otherwise nonzero.
BOOL GetMessageW(MSG& msg, HWND filter, UINT min, UINT max);
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;
BOOL PeekMessageW(MSG& msg, HWND filter, UINT min, UINT max, UINT remove);
BOOL TranslateMessage(const MSG& msg);
LRESULT DispatchMessageW(const MSG& msg);
DWORD GetCurrentThreadId();
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* pid);
UINT RegisterWindowMessageW(const std::u16string& name);

HWND SetParent(HWND child, HWND new_parent);
HWND GetParent(HWND hwnd);
HWND GetAncestor(HWND hwnd, UINT flags);
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetDesktopWindow();
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
// The narrow variant of the window-procedure slot, as subclassing code uses it.
LONG_PTR SetWindowLongA(HWND hwnd, int index, LONG_PTR value);

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL UpdateWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);

HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
// Negative while the key is down, as the thread's last read key message left it.
SHORT GetKeyState(int virtual_key);

HWND FindWindowW(const std::u16string* class_name, const std::u16string* window_name);
// Searches the children of `parent` (HWND_MESSAGE: the message-only
// windows; 0: the top-level windows) after `child_after`.
HWND FindWindowExW(HWND parent, HWND child_after, const std::u16string* class_name,
                   const std::u16string* window_name);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM data);
int GetClassNameW(HWND hwnd, std::u16string& out, int max_count);
int GetClassNameA(HWND hwnd, std::string& out, int max_count);
int GetWindowTextW(HWND hwnd, std::u16string& out);
BOOL SetWindowTextW(HWND hwnd, const std::u16string& text);

BOOL GetWindowRect(HWND hwnd, RECT& out);
BOOL GetClientRect(HWND hwnd, RECT& out);
BOOL ScreenToClient(HWND hwnd, POINT& pt);
BOOL ClientToScreen(HWND hwnd, POINT& pt);
BOOL AdjustWindowRect(RECT& rect, LONG style, BOOL menu);

HDC BeginPaint(HWND hwnd, PAINTSTRUCT& ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT& ps);
BOOL EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);
int GetSystemMetrics(int index);

// The one monitor of the model (0, 0, 1920, 1080 unless set).
void SetMonitorRect(const RECT& rect);

}  // namespace pelora::win
