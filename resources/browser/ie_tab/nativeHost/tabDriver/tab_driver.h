// What the host and the dispatcher know of a view: the abstract tab driver.
#pragma once

#include "platform/windows/types.h"

#include <cstdint>
#include <string>

namespace pelora::tab_driver {

enum class FocusOwner : int { kNone = 0, kDriver = 1, kChrome = 2, kOthers = 3 };

class TabDriver {
 public:
  virtual ~TabDriver() = default;

  // Builds a view in `parent` with the given id; returns the driver that holds it.
  virtual TabDriver* Create(win::HWND parent, std::int32_t host_window_id) = 0;
  virtual void Destroy() = 0;
  virtual std::int32_t GetHostWindowId() = 0;
  virtual void Navigate(const std::u16string& url) = 0;
  // The first step of Destroy; nothing to do for the engine view.
  virtual void PrepareDestroy() = 0;
  virtual void Show(bool show) = 0;
  virtual bool SetActive(bool active);
  virtual void FocusDocument() = 0;
  // True when the key message is consumed.
  virtual bool PreTranslateMessage(const win::MSG& msg) = 0;
  virtual void Resize(std::int32_t start_y, std::int32_t width, std::int32_t height);

  // The focus tracking that Resize runs while the driver is active.
  void HandleFocus();

  win::HWND browser_window = 0;
  win::HWND host_window = 0;
  win::HWND content_window = 0;
  FocusOwner active_owner = FocusOwner::kNone;
  FocusOwner focus_owner = FocusOwner::kNone;
  bool restoring = false;
  bool active = true;
  std::u16string title;

 protected:
  void ClearFocusTracking();
};

// Re-parents `host_window` into the browser window named by the driver's
// title; returns that window, or 0 when there is none.
win::HWND AttachToBrowserWindow(TabDriver* driver, win::HWND host_window);
win::BOOL FixD3DChildStyle(win::HWND hwnd, win::LPARAM data);
// The content window's rectangle in client coordinates of the browser window.
win::RECT ContentRectInBrowser(win::HWND content, win::HWND browser);

}  // namespace pelora::tab_driver
