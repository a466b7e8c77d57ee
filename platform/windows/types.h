// Handles, messages and constants of the window facility, with the values
// the calling code expects (they travel in messages and styles).
#pragma once

#include <cstdint>
#include <string>

namespace pelora::win {

using HWND = std::uintptr_t;
using HDC = std::uintptr_t;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG = std::int32_t;
using LONG_PTR = std::intptr_t;
using BOOL = int;
using SHORT = std::int16_t;
using ATOM = std::uint16_t;
using HRESULT = std::int32_t;
using HANDLE = std::uintptr_t;
using HINSTANCE = std::uintptr_t;
using HMODULE = HINSTANCE;
using HICON = std::uintptr_t;
using HCURSOR = std::uintptr_t;
using HBRUSH = std::uintptr_t;
using HMENU = std::uintptr_t;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// Both coordinates start at zero, and client_origin_locked relies on that: a root window's offset
// begins from a default POINT of (0, 0).
struct POINT {
  LONG x = 0;
  LONG y = 0;
};

// All four edges default to zero. frame_of relies on this, so a style with neither a full caption
// nor a thick frame gets an empty frame.
struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
  // The defaulted comparison is true only when all four edges match. Two empty rectangles at
  // different places therefore compare unequal.
  friend bool operator==(const RECT&, const RECT&) = default;
};

// Posted and sent items carry this record. The timer thread, for example, builds MSG{window,
// WM_TIMER, timer id, 0}.
struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// CreateWindowExW copies lpfnWndProc into each new window. RegisterClassExW keys the record by the
// case-folded lpszClassName. UnregisterClassA compares hInstance before it removes a class.
struct WNDCLASSEXW {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  std::u16string lpszClassName;
  HINSTANCE hInstance = 0;
};

// The narrow class record; the window procedure still receives the wide
// CREATESTRUCTW, as no caller here reads narrow creation texts.
struct WNDCLASSEXA {
  // cbSize starts at the size of this record, so a caller does not have to fill it in.
  UINT cbSize = sizeof(WNDCLASSEXA);
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = 0;
  HICON hIcon = 0;
  HCURSOR hCursor = 0;
  HBRUSH hbrBackground = 0;
  const char* lpszMenuName = nullptr;
  const char* lpszClassName = nullptr;
  HICON hIconSm = 0;
};

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CREATESTRUCTW {
  void* lpCreateParams = nullptr;
  HWND hwndParent = 0;
  // The field order matters. CreateWindowExW fills this record by aggregate initialisation in
  // exactly this order: height, width, y, x.
  LONG cy = 0, cx = 0, y = 0, x = 0;
  LONG style = 0;
  std::u16string lpszName;
  std::u16string lpszClass;
  DWORD dwExStyle = 0;
};

// BeginPaint fills this record. hdc is the window handle itself, fErase comes from the erase
// outcome, and rcPaint is the whole client rectangle.
struct PAINTSTRUCT {
  HDC hdc = 0;
  BOOL fErase = 0;
  RECT rcPaint;
};

using MONITORENUMPROC = BOOL (*)(std::uintptr_t monitor, HDC, RECT*, LPARAM);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// FAILED and SUCCEEDED test only the sign. S_FALSE (1) therefore counts as success, and every
// value cast from 0x8... counts as failure.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// E_FAIL, for example, is negative once cast to the signed HRESULT, so SUCCEEDED gives false for
// it.
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
// Only the class record stores these styles; the window code does not read them.
inline constexpr UINT CS_HREDRAW = 0x0002;

// Window messages.
inline constexpr UINT WM_NULL = 0x0000;
// A procedure that returns -1 for WM_CREATE makes CreateWindowExW destroy the new window and
// return 0.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
// A procedure that returns 0 for WM_NCCREATE also aborts creation, and then WM_CREATE is never
// sent. DefWindowProcW returns TRUE for this message.
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
// The FIRST and LAST values bound a range: WM_KEYFIRST equals WM_KEYDOWN, and WM_KEYLAST lies past
// WM_SYSCHAR.
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MOUSELAST = 0x020E;
inline constexpr UINT WM_DPICHANGED = 0x02E0;
inline constexpr UINT WM_USER = 0x0400;

// Window styles.
inline constexpr LONG WS_OVERLAPPED = 0x00000000;
inline constexpr LONG WS_CHILD = 0x40000000;
inline constexpr LONG WS_VISIBLE = 0x10000000;
inline constexpr LONG WS_DISABLED = 0x08000000;
inline constexpr LONG WS_CLIPSIBLINGS = 0x04000000;
inline constexpr LONG WS_CLIPCHILDREN = 0x02000000;
inline constexpr LONG WS_CAPTION = 0x00C00000;
inline constexpr LONG WS_SYSMENU = 0x00080000;
inline constexpr LONG WS_THICKFRAME = 0x00040000;
inline constexpr LONG WS_MINIMIZEBOX = 0x00020000;
inline constexpr LONG WS_MAXIMIZEBOX = 0x00010000;
// This value is the OR of WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX and
// WS_MAXIMIZEBOX. frame_of turns it into a 3+5 side frame and a 26+5 top frame.
inline constexpr LONG WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;

// These indexes are negative, and GetWindowLongPtrW and SetWindowLongPtrW switch on them. Any
// other index reads or sets nothing and gives 0.
inline constexpr int GWL_WNDPROC = -4;
inline constexpr int GWL_HWNDPARENT = -8;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
// User data is kept only for windows of this process. Reading it for another process's window
// gives 0.
inline constexpr int GWLP_USERDATA = -21;

// SetWindowPos tests each flag on its own, so the flags combine by OR. SWP_NOACTIVATE is accepted,
// but the geometry code does not read it.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

// ShowWindow treats every command other than SW_HIDE as a request to show the window.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;

// HWND_TOP is 0. SetWindowPos does not find it among the siblings, so it inserts the window at the
// front of the list, which is the top.
inline constexpr HWND HWND_TOP = 0;
inline constexpr HWND HWND_BOTTOM = 1;
// The all-ones pattern of HWND is never a real handle. Like HWND_TOP, SetWindowPos places a window
// given it at the front of the sibling list.
inline constexpr HWND HWND_TOPMOST = static_cast<HWND>(-1);
inline constexpr HWND HWND_NOTOPMOST = static_cast<HWND>(-2);
// CreateWindowExW and SetParent map this value to kMessageRoot, and FindWindowExW uses it to
// search the message-only windows.
inline constexpr HWND HWND_MESSAGE = static_cast<HWND>(-3);

// As an int this value is the most negative number. CreateWindowExW compares x and width against
// it to pick the default placement and size.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// GetWindow serves only these two relations and GW_OWNER. Any other command gives 0.
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;
// GetAncestor returns the raw parent, which may be kDesktop, only for GA_PARENT. Every other flag
// walks up to the first non-child window.
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;

// GetSystemMetrics derives both values from the monitor rectangle, which is 1920 by 1080 by
// default. Other indexes give 0.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

// Window code sends only SIZE_RESTORED, together with the packed client size, in WM_SIZE.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// Virtual keys read by key filters.
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_PRINT = 0x2A;
inline constexpr int VK_HELP = 0x2F;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F5 = 0x74;
inline constexpr int VK_F11 = 0x7A;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;
inline constexpr int VK_BROWSER_FORWARD = 0xA7;
inline constexpr int VK_BROWSER_HOME = 0xAC;
inline constexpr int VK_ZOOM = 0xFB;

}  // namespace pelora::win
