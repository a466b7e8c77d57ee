// The engine view: the WebBrowser control in its host window, with its sink.
#pragma once

#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver.h"

#include <unordered_map>

namespace pelora::tab_driver {

class IEEventSink;

class IEDriver final : public TabDriver {
 public:
  TabDriver* Create(win::HWND parent, std::int32_t host_window_id) override;
  void Destroy() override;
  std::int32_t GetHostWindowId() override { return host_window_id_; }
  void Navigate(const std::u16string& url) override;
  void PrepareDestroy() override {}
  void Show(bool show) override;
  bool SetActive(bool active) override;
  void FocusDocument() override;
  bool PreTranslateMessage(const win::MSG& msg) override;
  void Resize(std::int32_t start_y, std::int32_t width, std::int32_t height) override;

  // Builds this driver as a popup owned by `owner`; returns its control window.
  win::HWND CreatePopupDriver(IEEventSink* opener, win::HWND owner,
                              const std::u16string& window_text);

  IEEventSink* sink() const { return sink_; }
  win::HWND driver_window() const { return driver_window_; }

 private:
  std::int32_t host_window_id_ = -1;
  IEEventSink* sink_ = nullptr;
  win::HWND driver_window_ = 0;
};

// Popup drivers by their control window; entries are never removed.
std::unordered_map<win::HWND, IEDriver*>& PopupRegistry();
// A new popup driver; it lives as long as the process.
IEDriver* NewPopupDriver();

}  // namespace pelora::tab_driver
