// Displays, GDI drawing, window content, display affinity, DWM thumbnails and
// the system version.
//
// Every local window may carry content: 32-bit pixels in libyuv's ARGB order
// (0xAARRGGBB words) covering its window rectangle from the top-left corner.
// The screen is composed from the visible, not minimised top-level windows'
// content in z-order on a black desktop;
// windows with WDA_EXCLUDEFROMCAPTURE are left out and WDA_MONITOR windows
// are drawn black. Device contexts and bitmaps are handles of this facility,
// apart from the window handles that BeginPaint hands out as device contexts.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/windows/system.h"
#include "platform/windows/types.h"

namespace pelora::win {

using HMONITOR = std::uintptr_t;
using HBITMAP = std::uintptr_t;
using HGDIOBJ = std::uintptr_t;
using HTHUMBNAIL = std::uintptr_t;
using NTSTATUS = std::int32_t;
using FARPROC = void (*)();

inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};

// ---- Displays ------------------------------------------------------------

inline constexpr DWORD MONITORINFOF_PRIMARY = 0x1;
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;

struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags = 0;
};

inline constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x1;
inline constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x4;

struct DISPLAY_DEVICEW {
  DWORD cb = sizeof(DISPLAY_DEVICEW);
  char16_t DeviceName[32] = {};
  char16_t DeviceString[128] = {};
  DWORD StateFlags = 0;
  char16_t DeviceID[128] = {};
  char16_t DeviceKey[128] = {};
};

// One display adapter output. Attached displays are the monitors, in order;
// the first attached one is the primary. A work area left empty is the
// monitor's rectangle.
struct MonitorDesc {
  RECT rect;
  RECT work;
  bool attached = true;
};

// Replaces the displays; the primary's rectangle is what SetMonitorRect
// and GetSystemMetrics see meanwhile. An empty list goes back to the one
// monitor there was before.
void SetMonitors(const std::vector<MonitorDesc>& monitors);

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
// cbSize below sizeof(MONITORINFO) or an unknown monitor: FALSE.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);
// Adapter outputs by index (device null, flags ignored); names
// "\\.\DISPLAY1" onwards. FALSE past the last one or with cb too small.
BOOL EnumDisplayDevicesW(const char16_t* device, DWORD index, DISPLAY_DEVICEW* info, DWORD flags);

// ---- Windows: placement, order, content, affinity ---------------------------

inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;
inline constexpr UINT WPF_RESTORETOMAXIMIZED = 0x0002;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr LONG WS_POPUP = static_cast<LONG>(0x80000000u);

struct WINDOWPLACEMENT {
  UINT length = sizeof(WINDOWPLACEMENT);  // 44, as on the system
  UINT flags = 0;
  UINT showCmd = 0;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};

// length must be sizeof(WINDOWPLACEMENT). Without a placement set, the
// normal position is the window rectangle and showCmd SW_SHOWNORMAL.
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
// Minimises (SW_MINIMIZE, SW_SHOWMINIMIZED) or restores the window and
// keeps the flags and the normal position; a local window only.
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
BOOL IsIconic(HWND hwnd);

// Top-level windows (local first, then other processes'), top of the
// z-order first.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM data);

// The window's pixels, `width` x `height` words, row after row; a local
// window only. Pixels outside the window rectangle are not drawn.
BOOL SetWindowContent(HWND hwnd, int width, int height, const std::vector<std::uint32_t>& argb);

inline constexpr DWORD WDA_NONE = 0x00;
inline constexpr DWORD WDA_MONITOR = 0x01;
inline constexpr DWORD WDA_EXCLUDEFROMCAPTURE = 0x11;
// Local top-level windows only (ERROR_INVALID_WINDOW_HANDLE otherwise);
// other values are ERROR_INVALID_PARAMETER.
BOOL SetWindowDisplayAffinity(HWND hwnd, DWORD affinity);
BOOL GetWindowDisplayAffinity(HWND hwnd, DWORD* affinity);

// ---- GDI ------------------------------------------------------------------

inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD CAPTUREBLT = 0x40000000;
inline constexpr int BLACKONWHITE = 1;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;
inline constexpr UINT PW_CLIENTONLY = 0x1;
inline constexpr UINT PW_RENDERFULLCONTENT = 0x2;

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  std::uint16_t bmPlanes = 0;
  std::uint16_t bmBitsPixel = 0;
  void* bmBits = nullptr;
};

// Driver "DISPLAY" with a device name of EnumDisplayDevicesW: that
// display's surface; a null device: the primary's.
HDC CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* output,
              const void* mode);
// The whole screen for no window, else the window's client area.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);
// A zero-filled 32-bit bitmap; 0 for a side of 0 or less or above 16384.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// Into a memory DC only; returns the object it replaces (0 on failure).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
int SetStretchBltMode(HDC hdc, int mode);
// Destinations are memory DCs; sources memory, screen and window DCs. Only
// SRCCOPY (with or without CAPTUREBLT) is drawn.
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y, DWORD rop);
// HALFTONE averages, other modes pick the nearest pixel.
BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y,
                int src_width, int src_height, DWORD rop);
// Draws the window (its content, then the DWM thumbnails shown in it) into
// the bitmap of a memory DC at its origin.
BOOL PrintWindow(HWND hwnd, HDC hdc, UINT flags);
int GetObjectA(HGDIOBJ object, int size, void* out);
// Copies up to `bytes` of the bitmap's rows; returns the bytes copied.
LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void* out);
// Live device contexts and bitmaps, for leak checks.
std::size_t GdiObjectCount();

// ---- DWM ------------------------------------------------------------------

inline constexpr DWORD DWMWA_EXTENDED_FRAME_BOUNDS = 9;
inline constexpr DWORD DWM_TNP_RECTDESTINATION = 0x1;
inline constexpr DWORD DWM_TNP_RECTSOURCE = 0x2;
inline constexpr DWORD DWM_TNP_OPACITY = 0x4;
inline constexpr DWORD DWM_TNP_VISIBLE = 0x8;
inline constexpr DWORD DWM_TNP_SOURCECLIENTAREAONLY = 0x10;

struct DWM_THUMBNAIL_PROPERTIES {
  DWORD dwFlags = 0;
  RECT rcDestination;
  RECT rcSource;
  std::uint8_t opacity = 255;
  BOOL fVisible = FALSE;
  BOOL fSourceClientAreaOnly = FALSE;
};

// E_INVALIDARG unless both windows exist and differ.
HRESULT DwmRegisterThumbnail(HWND destination, HWND source, HTHUMBNAIL* thumbnail);
HRESULT DwmUnregisterThumbnail(HTHUMBNAIL thumbnail);
HRESULT DwmUpdateThumbnailProperties(HTHUMBNAIL thumbnail,
                                     const DWM_THUMBNAIL_PROPERTIES* properties);
// The source window's size; E_INVALIDARG once the source is gone.
HRESULT DwmQueryThumbnailSourceSize(HTHUMBNAIL thumbnail, SIZE* size);
// DWMWA_EXTENDED_FRAME_BOUNDS with a 16-byte RECT: the window rectangle.
HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD attribute, void* value, DWORD size);

// Faults of the DWM calls for tests: the next `times` calls of the named
// function ("DwmRegisterThumbnail", "DwmQueryThumbnailSourceSize", ...)
// return `result`.
void FailDwmCall(const char* function, HRESULT result, int times);

// ---- System version ----------------------------------------------------------

struct RTL_OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize = sizeof(RTL_OSVERSIONINFOW);
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  char16_t szCSDVersion[128] = {};
};
using RtlGetVersionFn = NTSTATUS (*)(RTL_OSVERSIONINFOW*);

// The executable's module for a null name, "ntdll.dll" (any case) for the
// system library; other names 0 with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleW(const char16_t* name);
// "RtlGetVersion" of ntdll.dll; 0 (ERROR_PROC_NOT_FOUND) otherwise.
FARPROC GetProcAddress(HMODULE module, const char* name);

// What RtlGetVersion reports (10.0.19045 until set) and the status it
// returns; `lookup_fails` makes GetModuleHandleW refuse "ntdll.dll".
void SetOsVersion(DWORD major, DWORD minor, DWORD build, NTSTATUS status = 0,
                  bool lookup_fails = false);

}  // namespace pelora::win
