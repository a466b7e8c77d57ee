/*
 * Builds preview bitmaps. A screen is found by its display-device index, copied from its DC in
 * full, then stretched with HALFTONE into a bitmap fitted to the requested box. A window gets a
 * hidden-style popup render window of this manager, placed in a row beyond the rightmost monitor
 * edge, with a DWM thumbnail of the source registered into it. That render window is briefly
 * shown, printed into a bitmap and hidden again. The window class, the render-window count and the
 * row origin are process-wide statics. Each instance keeps one render window and one thumbnail for
 * its lifetime.
 */
#include "top/win/desktop_capturer/src/thumbnail_manager.h"

#include <algorithm>

#include "platform/windows/system.h"
#include "platform/windows/windows.h"
#include "top/orvo_sdk/src/log.h"
#include "top/orvo_sdk/src/win_error.h"

namespace velto {
namespace {

namespace win = pelora::win;

constexpr const char* kThumbnailManagerLog = "top/win/desktop_capturer/src/thumbnail_manager";
constexpr const char* kClassName = "Win";
// Row origin used when no monitor reports a right edge.
constexpr int kNoMonitorEdge = 768000;
constexpr win::HBRUSH kWindowBrush = 5 + 1;  // COLOR_WINDOW + 1

// Every message goes out at error level, tagged with this file's log name, the line and the given
// function name.
#define THUMBNAIL_LOG(function, ...) \
  orvo_sdk::log::Write(orvo_sdk::log::kError, {kThumbnailManagerLog, __LINE__, function}, __VA_ARGS__)

// Reads the calling thread's last Win32 error, so it must run before any further Win32 call
// replaces it.
std::error_code last_error() {
  return ::win::error::make_win_error(static_cast<std::int32_t>(win::GetLastError()));
}

std::error_code result_code(win::HRESULT hr) { return ::win::error::make_win_error(hr); }

const void* as_pointer(win::HWND h) { return reinterpret_cast<const void*>(h); }

win::LRESULT ThumbnailWindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  // Posts a quit message to the thread that destroys the render window.
  if (msg == win::WM_DESTROY) {
    win::PostQuitMessage(0);
    return 0;
  }
  return win::DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

std::atomic<bool> ThumbnailManager::class_registered_{false};
std::atomic<int> ThumbnailManager::render_window_count_{0};
std::atomic<int> ThumbnailManager::rightmost_edge_{0};

// Registers the window class once per process. A failed registration leaves the flag false, so the
// next instance tries again.
ThumbnailManager::ThumbnailManager() {
  if (class_registered_) return;
  module_ = win::GetModuleHandleA(nullptr);
  if (module_ == 0) {
    THUMBNAIL_LOG("ThumbnailManager", "GetModuleHandle failed: {}", last_error());
    return;
  }
  if (MyRegisterClass() != 0) {
    class_registered_ = true;
  } else {
    THUMBNAIL_LOG("ThumbnailManager", "MyRegisterClass failed: {}", last_error());
  }
}

// The thumbnail is unregistered before the window it renders into is destroyed.
ThumbnailManager::~ThumbnailManager() {
  if (thumbnail_ != 0) win::DwmUnregisterThumbnail(thumbnail_);
  thumbnail_ = 0;
  if (render_window_ != 0) win::DestroyWindow(render_window_);
  render_window_ = 0;
  module_ = 0;
}

// Returns 0 on failure, which the constructor tests.
win::ATOM ThumbnailManager::MyRegisterClass() {
  win::WNDCLASSEXA wc;
  wc.style = win::CS_HREDRAW | win::CS_VREDRAW;
  wc.lpfnWndProc = ThumbnailWindowProc;
  wc.hInstance = module_;
  wc.hbrBackground = kWindowBrush;
  wc.lpszClassName = kClassName;
  return win::RegisterClassExA(&wc);
}

// Fits by the limiting side and truncates toward zero. For example, 1920x1080 into 320x240 gives
// r≈1.78 > t≈1.33, so the result is 320x180. 1080x1920 into the same box gives 135x240.
bool ThumbnailManager::CalculateAdaptedSize(int real_width, int real_height, int target_width,
                                            int target_height, int& width, int& height) {
  const double r = static_cast<double>(real_width) / real_height;
  const double t = static_cast<double>(target_width) / target_height;
  double w = 0, h = 0;
  if (r > t) {
    w = target_width;
    h = target_width / r;
  } else {
    w = target_height * r;
    h = target_height;
  }
  // NaN and out-of-range ratios are refused before the conversion.
  if (w >= 1 && h >= 1 && w < 2147483648.0 && h < 2147483648.0) {
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
  }
  THUMBNAIL_LOG("CalculateAdaptedSize",
                "CalculateAdaptedSize failed for realWidth: {}, realHeight: {}, targetWidth: {}, "
                "targetHeight: {}",
                real_width, real_height, target_width, target_height);
  return false;
}

win::HBITMAP ThumbnailManager::GetThumbnailBitmapForScreen(std::int64_t id, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // Set before the capture because CaptureScreenThumbnail reads the box from target_ and narrows
  // it to the fitted size.
  target_ = win::RECT{0, 0, width, height};
  win::DISPLAY_DEVICEW device;
  // Only the low 32 bits of the id are used, as the display-device index; a device not attached to
  // the desktop counts as invalid.
  if (!win::EnumDisplayDevicesW(nullptr, static_cast<win::DWORD>(id & 0xFFFFFFFF), &device, 0) ||
      !(device.StateFlags & win::DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) {
    THUMBNAIL_LOG("GetThumbnailBitmapForScreen", "Invalid screen id: {}", id);
    return 0;
  }
  win::HBITMAP bitmap = 0;
  if (CaptureScreenThumbnail(device, bitmap)) return bitmap;
  THUMBNAIL_LOG("GetThumbnailBitmapForScreen", "CaptureScreenThumbnail failed for screen id: {}",
                id);
  return 0;
}

bool ThumbnailManager::CaptureScreenThumbnail(const win::DISPLAY_DEVICEW& device,
                                              win::HBITMAP& bitmap) {
  const win::HDC display = win::CreateDCW(u"DISPLAY", device.DeviceName, nullptr, nullptr);
  if (display == 0) {
    THUMBNAIL_LOG("CaptureScreenThumbnail", "CreateDCW failed: {}", last_error());
    return false;
  }
  // The screen size is taken in pixels from the device's own DC, not from the requested box.
  const int screen_width = win::GetDeviceCaps(display, win::HORZRES);
  const int screen_height = win::GetDeviceCaps(display, win::VERTRES);

  const win::HDC screen_copy_dc = win::CreateCompatibleDC(display);
  const win::HBITMAP screen_copy =
      win::CreateCompatibleBitmap(display, screen_width, screen_height);
  const win::HGDIOBJ old_copy = win::SelectObject(screen_copy_dc, screen_copy);
  // The whole screen is first copied into a bitmap of its own size, then scaled down once below.
  win::BitBlt(screen_copy_dc, 0, 0, screen_width, screen_height, display, 0, 0, win::SRCCOPY);

  int width = target_.right - target_.left, height = target_.bottom - target_.top;
  int adapted_width = 0, adapted_height = 0;
  // When fitting fails the requested box is used as it is, so the image is stretched without
  // keeping its aspect ratio.
  if (CalculateAdaptedSize(screen_width, screen_height, width, height, adapted_width,
                           adapted_height)) {
    width = adapted_width;
    height = adapted_height;
    target_ = win::RECT{0, 0, width, height};
  }
  const win::HDC thumb_dc = win::CreateCompatibleDC(display);
  bitmap = win::CreateCompatibleBitmap(display, width, height);
  const win::HGDIOBJ old_thumb = win::SelectObject(thumb_dc, bitmap);
  win::SetStretchBltMode(thumb_dc, win::HALFTONE);
  win::StretchBlt(thumb_dc, 0, 0, width, height, screen_copy_dc, 0, 0, screen_width, screen_height,
                  win::SRCCOPY);

  // Deselected first: a bitmap still selected into a DC cannot be deleted.
  win::SelectObject(thumb_dc, old_thumb);
  win::SelectObject(screen_copy_dc, old_copy);
  win::DeleteDC(thumb_dc);
  win::DeleteDC(screen_copy_dc);
  win::DeleteObject(screen_copy);
  win::DeleteDC(display);
  // Returns true whether or not the blits succeeded; ownership of `bitmap` passes to the caller.
  return true;
}

// The box is the fitted real size, or the real size if fitting fails, or the requested size if the
// real size is unknown. For example, a 1600x900 window into 320x240 gives 320x180.
win::HBITMAP ThumbnailManager::GetThumbnailBitmapForWindow(win::HWND window, int width,
                                                           int height) {
  if (window == 0 || width <= 0 || height <= 0) return 0;
  source_window_ = window;
  int size_width = width, size_height = height;
  int real_width = 0, real_height = 0;
  if (GetRealWindowSizeFromClient(window, real_width, real_height)) {
    size_width = real_width;
    size_height = real_height;
    int adapted_width = 0, adapted_height = 0;
    if (CalculateAdaptedSize(real_width, real_height, width, height, adapted_width,
                             adapted_height)) {
      size_width = adapted_width;
      size_height = adapted_height;
    }
  }
  target_ = win::RECT{0, 0, size_width, size_height};

  // The thumbnail is registered between BeginPaint and EndPaint of the render window.
  auto register_thumbnail = [&] {
    win::PAINTSTRUCT ps;
    win::BeginPaint(render_window_, ps);
    RegisterThumbnailImage(source_window_, render_window_, target_);
    win::EndPaint(render_window_, ps);
  };
  // The render window is created once, sized from the target_ of that first call. Later calls
  // re-register only after thumbnail_ was dropped, for instance by a failed size query at 542.
  if (render_window_ == 0) {
    render_window_ = CreateThumbnailRenderWindow();
    if (render_window_ != 0) register_thumbnail();
  } else if (thumbnail_ == 0) {
    register_thumbnail();
  }
  if (render_window_ == 0) return 0;

  if (!win::IsWindowVisible(render_window_)) {
    win::ShowWindow(render_window_, win::SW_SHOWNA);
    win::UpdateWindow(render_window_);
  }
  win::HBITMAP bitmap = 0;
  if (!CaptureWindowThumbnail(render_window_, bitmap)) return 0;
  win::ShowWindow(render_window_, win::SW_HIDE);
  win::UpdateWindow(render_window_);
  return bitmap;
}

// Logged under the operation that gave up the thumbnail.
void ThumbnailManager::UnregisterThumbnail(win::HTHUMBNAIL thumbnail, const char* operation) {
  const win::HRESULT hr = win::DwmUnregisterThumbnail(thumbnail);
  if (win::FAILED(hr))
    THUMBNAIL_LOG(operation, "DwmUnregisterThumbnail failed: {}", result_code(hr));
}

// Sources are tried in order. First the registered thumbnail's source size. Then, for a visible
// window that is not minimized, its DWM extended frame bounds. Otherwise its placement. Only
// positive sizes are accepted.
bool ThumbnailManager::GetRealWindowSizeFromClient(win::HWND window, int& width, int& height) {
  constexpr const char* kFunction = "GetRealWindowSizeFromClient";
  if (!win::IsWindow(window)) {
    THUMBNAIL_LOG(kFunction, "The window handle is invalid: {}", as_pointer(window));
    return false;
  }
  if (thumbnail_ != 0) {
    win::SIZE size;
    const win::HRESULT hr = win::DwmQueryThumbnailSourceSize(thumbnail_, &size);
    if (win::FAILED(hr)) {
      THUMBNAIL_LOG(kFunction, "DwmQueryThumbnailSourceSize failed: {} window: {}", result_code(hr),
                    as_pointer(window));
      // A failed query drops the thumbnail, so the next GetThumbnailBitmapForWindow registers a
      // new one.
      UnregisterThumbnail(thumbnail_, kFunction);
      thumbnail_ = 0;
    } else if (size.cx > 0 && size.cy > 0) {
      width = size.cx;
      height = size.cy;
      return true;
    }
  }
  int w = 0, h = 0;
  if (win::IsWindowVisible(window) && !win::IsIconic(window)) {
    win::RECT bounds;
    const win::HRESULT hr = win::DwmGetWindowAttribute(window, win::DWMWA_EXTENDED_FRAME_BOUNDS,
                                                       &bounds, sizeof bounds);
    if (win::FAILED(hr)) {
      THUMBNAIL_LOG(kFunction, "DwmGetWindowAttribute failed: {}", result_code(hr));
      return false;
    }
    w = bounds.right - bounds.left;
    h = bounds.bottom - bounds.top;
  } else {
    win::WINDOWPLACEMENT placement;
    if (win::GetWindowPlacement(window, &placement)) {
      // A hidden or minimized window that will come back maximized is sized by the work area of
      // its nearest monitor.
      if (placement.flags == win::WPF_RESTORETOMAXIMIZED) {
        win::MONITORINFO info;
        const win::HMONITOR monitor = win::MonitorFromWindow(window, win::MONITOR_DEFAULTTONEAREST);
        if (monitor != 0 && win::GetMonitorInfoA(monitor, &info)) {
          w = info.rcWork.right - info.rcWork.left;
          h = info.rcWork.bottom - info.rcWork.top;
        }
      } else {
        w = placement.rcNormalPosition.right - placement.rcNormalPosition.left;
        h = placement.rcNormalPosition.bottom - placement.rcNormalPosition.top;
      }
    }
  }
  if (w > 0 && h > 0) {
    width = w;
    height = h;
    return true;
  }
  THUMBNAIL_LOG(kFunction, "GetRealWindowSizeFromClient failed for window: {}", as_pointer(window));
  return false;
}

win::HWND ThumbnailManager::CreateThumbnailRenderWindow() {
  const int width = target_.right - target_.left, height = target_.bottom - target_.top;
  // Each render window gets its own slot. For example, with the rightmost edge at 1920, a width of
  // 320 and two windows already made, x is 2560.
  const int x = render_window_count_ * width + rightmost_edge_;
  const win::HWND hwnd =
      win::CreateWindowExA(win::WS_EX_TOOLWINDOW, kClassName, "ToolWin", win::WS_POPUP, x, 0, width,
                           height, 0, 0, module_, nullptr);
  if (hwnd == 0) {
    THUMBNAIL_LOG("CreateThumbnailRenderWindow", "CreateWindowEx failed: {}", last_error());
    return 0;
  }
  win::ShowWindow(hwnd, win::SW_SHOWNA);
  win::UpdateWindow(hwnd);
  // The count grows only on success; the slot is kept for RefreshRenderWindowLocation.
  window_index_ = render_window_count_++;
  return hwnd;
}

bool ThumbnailManager::RegisterThumbnailImage(win::HWND source, win::HWND render,
                                              const win::RECT& rect) {
  // A registered thumbnail is reused as it is, even if source or rect differ.
  if (thumbnail_ != 0) return true;
  win::HTHUMBNAIL thumbnail = 0;
  win::HRESULT hr = win::DwmRegisterThumbnail(render, source, &thumbnail);
  if (win::FAILED(hr)) {
    THUMBNAIL_LOG("RegisterThumbnailImage", "DwmRegisterThumbnail failed: {}", result_code(hr));
    return false;
  }
  win::DWM_THUMBNAIL_PROPERTIES properties;
  // Drawn fully opaque into `rect`, including the source's frame and not only its client area.
  properties.dwFlags = win::DWM_TNP_RECTDESTINATION | win::DWM_TNP_OPACITY | win::DWM_TNP_VISIBLE |
                       win::DWM_TNP_SOURCECLIENTAREAONLY;
  properties.rcDestination = rect;
  properties.opacity = 255;
  properties.fVisible = win::TRUE;
  properties.fSourceClientAreaOnly = win::FALSE;
  hr = win::DwmUpdateThumbnailProperties(thumbnail, &properties);
  if (win::FAILED(hr)) {
    THUMBNAIL_LOG("RegisterThumbnailImage", "DwmUpdateThumbnailProperties failed: {}",
                  result_code(hr));
    // On failure thumbnail_ stays 0, so a later call tries again.
    UnregisterThumbnail(thumbnail, "RegisterThumbnailImage");
    return false;
  }
  thumbnail_ = thumbnail;
  return true;
}

bool ThumbnailManager::CaptureWindowThumbnail(win::HWND window, win::HBITMAP& bitmap) {
  win::RECT client;
  win::GetClientRect(window, client);
  const win::HDC screen = win::GetDC(0);
  const win::HDC memory = win::CreateCompatibleDC(screen);
  bitmap =
      win::CreateCompatibleBitmap(screen, client.right - client.left, client.bottom - client.top);
  const win::HGDIOBJ old = win::SelectObject(memory, bitmap);
  // PW_RENDERFULLCONTENT lets the print include the DWM-composed thumbnail, not just the window's
  // own painting.
  const bool printed = win::PrintWindow(window, memory, win::PW_RENDERFULLCONTENT) != 0;
  // Read before SelectObject so the error belongs to PrintWindow.
  const std::error_code error = last_error();
  win::SelectObject(memory, old);
  if (!printed) {
    THUMBNAIL_LOG("CaptureWindowThumbnail", "PrintWindow failed: {} window: {}", error,
                  as_pointer(window));
    // On failure the bitmap is deleted here and the caller gets 0.
    win::DeleteObject(bitmap);
    bitmap = 0;
  }
  win::DeleteDC(memory);
  win::ReleaseDC(0, screen);
  return printed;
}

// The largest right edge of all monitors; 0 when no monitor's info can be read.
int ThumbnailManager::GetRightmostMonitorLocation() {
  int rightmost = 0;
  win::EnumDisplayMonitors(
      0, nullptr,
      [](win::HMONITOR monitor, win::HDC, win::RECT*, win::LPARAM data) -> win::BOOL {
        win::MONITORINFO info;
        if (win::GetMonitorInfoA(monitor, &info)) {
          auto* edge = reinterpret_cast<int*>(data);
          *edge = std::max(*edge, static_cast<int>(info.rcMonitor.right));
        }
        return win::TRUE;
      },
      reinterpret_cast<win::LPARAM>(&rightmost));
  return rightmost;
}

void ThumbnailManager::RefreshRightmostMonitorLocation() {
  int edge = GetRightmostMonitorLocation();
  if (edge == 0) {
    orvo_sdk::log::WriteText(orvo_sdk::log::kError,
                             {kThumbnailManagerLog, __LINE__, "RefreshRightmostMonitorLocation"},
                             "GetRightmostMonitorLocation failed");
    edge = kNoMonitorEdge;
  }
  rightmost_edge_ = edge;
}

void ThumbnailManager::RefreshRenderWindowLocation() {
  if (render_window_ == 0) return;
  // Recomputes the slot from window_index_ with the current row origin and width. The window is
  // moved only if its rect cannot be read or its left edge differs, keeping its size and z-order.
  const int x = window_index_ * (target_.right - target_.left) + rightmost_edge_;
  win::RECT rect;
  if (!win::GetWindowRect(render_window_, rect) || rect.left != x)
    win::SetWindowPos(render_window_, 0, x, target_.top, 0, 0,
                      win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

}  // namespace velto
