/*
 * Drives one engine view. Create builds a child driver window sized to the host window and a tab
 * sink that hosts the WebBrowser control inside it. Later calls route navigation, focus, key
 * translation and resizing through that sink. CreatePopupDriver builds the same pair as an owned
 * top-level popup instead and records its control window in PopupRegistry, where key handling
 * looks it up. Popup drivers come from NewPopupDriver and, like the registry, last for the whole
 * process. Methods other than the two builders check the sink for null, since only those builders
 * set it.
 */
#include "resources/browser/ie_tab/nativeHost/tabDriver/ie_driver.h"

#include "platform/app_support/app_support.h"
#include "platform/web_engine/ax_host.h"
#include "platform/windows/windows.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/ie_event_sink.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver_host.h"

#include <memory>
#include <vector>

namespace pelora::tab_driver {

using namespace win;

// The map is heap-allocated on first use and never deleted, so it is never destroyed by static
// destructors at exit.
std::unordered_map<HWND, IEDriver*>& PopupRegistry() {
  static auto* registry = new std::unordered_map<HWND, IEDriver*>;
  return *registry;
}

IEDriver* NewPopupDriver() {
  // Popup drivers are never freed; they stay reachable from here.
  static auto* popups = new std::vector<std::unique_ptr<IEDriver>>;
  popups->push_back(std::make_unique<IEDriver>());
  return popups->back().get();
}

// Order matters. The common controls and the engine's host window class are initialised, and
// RegisterSinkClass stores that class's procedure, before any window of the sink class is created.
// The driver window fills the parent's client area, and the sink window is created at the same
// size showing about:blank.
TabDriver* IEDriver::Create(HWND parent, std::int32_t id) {
  app::InitCommonControlsEx(app::ICC_BAR_CLASSES | app::ICC_USEREX_CLASSES |
                            app::ICC_COOL_CLASSES);
  web_engine::AtlAxWinInit();
  RegisterSinkClass();
  // host_window is the base class's field. Setting it to the parent makes Show, SetActive and the
  // base Resize act on the parent rather than on the driver window.
  host_window = parent;
  host_window_id_ = id;
  RECT client;
  GetClientRect(host_window, client);
  driver_window_ = CreateWindowExW(0, kWindowClass, u"IEDriver", WS_CHILD, 0, 0, client.right,
                                   client.bottom, host_window);
  ShowWindow(driver_window_, SW_SHOW);
  UpdateWindow(driver_window_);
  sink_ = IEEventSink::New(this, false);
  // Notify sends the sink's events here as WM_HOST_EVENT messages.
  sink_->notification_window = driver_window_;
  sink_->Create(driver_window_, 0, 0, client.right, client.bottom, u"about:blank",
                WS_CHILD | WS_VISIBLE, 0);
  return this;
}

// Only hides the host window; PrepareDestroy is empty for this class, and the driver and its sink
// stay allocated.
void IEDriver::Destroy() {
  PrepareDestroy();
  Show(false);
}

void IEDriver::Navigate(const std::u16string& url) {
  if (url.empty() || sink_ == nullptr) return;
  if (web_engine::WebBrowser* control = sink_->control()) control->Navigate2(url);
}

void IEDriver::Show(bool show) {
  if (!show) {
    ShowWindow(host_window, SW_HIDE);
    return;
  }
  ShowWindow(host_window, SW_SHOW);
  UpdateWindow(host_window);
  SetWindowPos(host_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool IEDriver::SetActive(bool flag) {
  // This is 0 until the sink has hooked the engine's server window, which first happens on a
  // navigation event.
  const HWND server = sink_ != nullptr ? sink_->server_window() : 0;
  if (flag) {
    SetWindowPos(host_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (server != 0) {
      EnableWindow(server, TRUE);
      SetFocus(server);
    }
  } else {
    if (server != 0) EnableWindow(server, FALSE);
    // On deactivation, keyboard focus returns to the browser window the host was attached to.
    SetFocus(browser_window);
  }
  Show(flag);
  // The base call stores the flag and clears focus tracking on deactivation; it returns the flag.
  return TabDriver::SetActive(flag);
}

void IEDriver::FocusDocument() {
  if (sink_ != nullptr) sink_->FocusDocument();
}

bool IEDriver::PreTranslateMessage(const MSG& msg) {
  return sink_ != nullptr && sink_->TranslateKey(msg) != 0;
}

// The base call moves the host window over the content area, or only clears focus tracking when
// inactive. The sink and driver windows are then sized to width by height at the origin without
// repainting.
void IEDriver::Resize(std::int32_t start_y, std::int32_t width, std::int32_t height) {
  TabDriver::Resize(start_y, width, height);
  if (sink_ != nullptr) MoveWindow(sink_->window(), 0, 0, width, height, FALSE);
  MoveWindow(driver_window_, 0, 0, width, height, FALSE);
  SetWindowPos(host_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Unlike Create, the driver window is an overlapped window owned by owner at the default position,
// and the sink is marked as a popup. The sink's window carries the caption and frame styles.
HWND IEDriver::CreatePopupDriver(IEEventSink* opener, HWND owner,
                                 const std::u16string& window_text) {
  (void)opener;
  driver_window_ = CreateWindowExW(0, kWindowClass, window_text, WS_OVERLAPPED, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner);
  sink_ = IEEventSink::New(this, true);
  sink_->notification_window = driver_window_;
  // The popup's visible window, owned by the driver window.
  const HWND control_window = sink_->Create(
      driver_window_, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_text,
      WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_EX_DLGMODALFRAME);
  sink_->popup_window = control_window;
  // The registry lets TranslateKey find the popup whose top-level window has focus, and lets
  // OnFinalMessage recognise it.
  PopupRegistry()[control_window] = this;
  return control_window;
}

}  // namespace pelora::tab_driver
