// Preview bitmaps of screens and windows. Screens are copied from their
// display and scaled down; a window is shown as a DWM thumbnail in a small
// tool window of the manager's own, placed beyond the rightmost monitor,
// and that tool window is printed. Used on the capture thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/windows/display.h"
#include "platform/windows/types.h"

namespace velto {

class ThumbnailManager {
 public:
  ThumbnailManager();
  ~ThumbnailManager();
  ThumbnailManager(const ThumbnailManager&) = delete;
  ThumbnailManager& operator=(const ThumbnailManager&) = delete;

  // The caller owns the bitmap; 0 on failure.
  pelora::win::HBITMAP GetThumbnailBitmapForScreen(std::int64_t id, int width, int height);
  pelora::win::HBITMAP GetThumbnailBitmapForWindow(pelora::win::HWND window, int width, int height);
  // Process-wide: where the row of render windows starts.
  static void RefreshRightmostMonitorLocation();
  void RefreshRenderWindowLocation();

  // Fits the real size into the target box, keeping its aspect ratio.
  static bool CalculateAdaptedSize(int real_width, int real_height, int target_width,
                                   int target_height, int& width, int& height);

  static int RightmostEdgeForTesting() { return rightmost_edge_; }
  pelora::win::HWND RenderWindowForTesting() const { return render_window_; }

 private:
  bool CaptureScreenThumbnail(const pelora::win::DISPLAY_DEVICEW& device,
                              pelora::win::HBITMAP& bitmap);
  bool GetRealWindowSizeFromClient(pelora::win::HWND window, int& width, int& height);
  pelora::win::HWND CreateThumbnailRenderWindow();
  bool RegisterThumbnailImage(pelora::win::HWND source, pelora::win::HWND render,
                              const pelora::win::RECT& rect);
  bool CaptureWindowThumbnail(pelora::win::HWND window, pelora::win::HBITMAP& bitmap);
  void UnregisterThumbnail(pelora::win::HTHUMBNAIL thumbnail, const char* operation);
  static int GetRightmostMonitorLocation();
  pelora::win::ATOM MyRegisterClass();

  pelora::win::HINSTANCE module_ = 0;
  pelora::win::HWND source_window_ = 0;
  pelora::win::HWND render_window_ = 0;
  pelora::win::HTHUMBNAIL thumbnail_ = 0;
  pelora::win::RECT target_;
  int window_index_ = 0;

  // Atomic only so that collections refreshed on several host threads do
  // not race; the ordering the callers rely on comes from their hand-offs.
  static std::atomic<bool> class_registered_;
  static std::atomic<int> render_window_count_;
  static std::atomic<int> rightmost_edge_;
};

}  // namespace velto
