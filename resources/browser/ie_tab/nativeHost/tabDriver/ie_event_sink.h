// The window and event sink around one engine control: it hosts the
// control, turns its events into host events, serves as the document's UI
// handler and command target, and filters the view's keys.
#pragma once

#include "platform/web_engine/web_browser.h"
#include "platform/windows/types.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelora::tab_driver {

class IEDriver;

// Instances are made only through New, are never deleted, and are found from their window through
// the map in SinkWindowProc.
class IEEventSink final : public web_engine::BrowserEvents,
                          public web_engine::DocHostUiHandler,
                          public web_engine::OleCommandTarget {
 public:
  // Marks a requested position or size as absent; SizeAndShowPopup then uses the current window
  // instead.
  static constexpr std::int32_t kUnset = INT32_MIN;  // CW_USEDEFAULT: not requested

  // A new sink that lives as long as the process.
  static IEEventSink* New(IEDriver* driver, bool popup);

  // Creates the sink's window, which creates the control for `text`.
  win::HWND Create(win::HWND parent, int x, int y, int width, int height,
                   const std::u16string& text, win::LONG style, win::DWORD ex_style);

  // Returns nonzero when the message was consumed by the host, by a popup or by the key rules.
  int TranslateKey(const win::MSG& msg);
  void FocusDocument();

  win::HWND window() const { return window_; }
  // Looked up through the host window on each call; null once the window is gone.
  web_engine::WebBrowser* control() const;
  bool popup() const { return popup_; }
  // Stays 0 until HookServerWindow finds and subclasses the engine's innermost server window.
  win::HWND server_window() const { return server_window_; }
  IEDriver* driver() const { return driver_; }
  // Receives WM_HOST_EVENT from Notify. The driver sets it right after New, and it also owns the
  // popup drivers opened from this sink.
  win::HWND notification_window = 0;
  // Set only for popup sinks, to their visible control window. WindowClosing, OnQuit and Ctrl+W
  // post WM_CLOSE to it, and TitleChange sets its text.
  win::HWND popup_window = 0;

  // BrowserEvents
  void BeforeNavigate2(web_engine::WebBrowser* browser, const std::u16string& url,
                       std::uint32_t flags, const std::u16string& target_frame,
                       bool& cancel) override;
  void NavigateComplete2(web_engine::WebBrowser* browser, const std::u16string& url) override;
  void DocumentComplete(web_engine::WebBrowser* browser, const std::u16string& url) override;
  void TitleChange(const std::u16string& text) override;
  void StatusTextChange(const std::u16string&) override {}
  void CommandStateChange(std::int32_t, bool) override {}
  void NewWindow3(web_engine::WebBrowser** new_browser, bool& cancel, std::uint32_t flags,
                  const std::u16string& url_context, const std::u16string& url) override;
  void FileDownload(bool, bool&) override {}
  void WindowClosing(bool is_child_window, bool& cancel) override;
  // These setters only record the request; SizeAndShowPopup applies it when a popup's document
  // completes.
  void WindowSetLeft(std::int32_t left) override { requested_left_ = left; }
  void WindowSetTop(std::int32_t top) override { requested_top_ = top; }
  void WindowSetWidth(std::int32_t width) override { requested_width_ = width; }
  void WindowSetHeight(std::int32_t height) override { requested_height_ = height; }
  void WindowSetResizable(bool resizable) override;
  void OnQuit() override;

  // DocHostUiHandler
  web_engine::OleCommandTarget* QueryCommandTarget() override { return this; }
  // S_FALSE tells the engine that the host showed no menu of its own.
  win::HRESULT ShowContextMenu(std::uint32_t, const win::POINT&) override { return win::S_FALSE; }
  win::HRESULT GetHostInfo(web_engine::DocHostUiInfo& info) override;
  win::HRESULT ShowUI() override { return win::S_FALSE; }
  win::HRESULT HideUI() override { return win::S_OK; }
  win::HRESULT UpdateUI() override { return win::S_OK; }
  win::HRESULT EnableModeless(bool) override { return win::S_OK; }
  win::HRESULT OnDocWindowActivate(bool) override { return win::S_OK; }
  win::HRESULT OnFrameWindowActivate(bool) override { return win::S_OK; }
  win::HRESULT ResizeBorder(const win::RECT&) override { return win::S_OK; }
  win::HRESULT TranslateAccelerator(const win::MSG&) override { return win::E_NOTIMPL; }
  win::HRESULT GetOptionKeyPath(std::u16string&) override { return win::E_FAIL; }
  win::HRESULT GetDropTarget(void** target) override;
  win::HRESULT GetExternal(void**) override { return win::S_FALSE; }
  win::HRESULT TranslateUrl(const std::u16string&, std::u16string&) override {
    return win::S_FALSE;
  }
  win::HRESULT FilterDataObject(void**) override { return win::S_FALSE; }

  // OleCommandTarget
  win::HRESULT QueryStatus(const void* group, std::uint32_t command_count) override;
  win::HRESULT Exec(const void* group, std::uint32_t command_id, std::uint32_t options,
                    const web_engine::Variant* in, web_engine::Variant* out) override;

 private:
  // The constructor is private, so sinks come only from New, which keeps them alive for the
  // process.
  IEEventSink(IEDriver* driver, bool popup) : driver_(driver), popup_(popup) {}
  // SinkWindowProc sets window_ and routes messages to ProcessWindowMessage.
  friend win::LRESULT SinkWindowProc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT ProcessWindowMessage(win::UINT msg, win::WPARAM wp, win::LPARAM lp);
  void OnFinalMessage();
  void HookServerWindow();
  void SuppressScriptErrors(web_engine::WebBrowser* browser);
  void SizeAndShowPopup();
  void Notify(int code, const std::u16string* text = nullptr);

  // The cookie from Advise on WM_CREATE; it is empty while not subscribed.
  std::optional<std::uint32_t> event_connection_;
  IEDriver* driver_;
  // The browser from the first NavigateComplete2. While it is null, a tab reports BEFORE_LOADING.
  web_engine::WebBrowser* first_navigation_ = nullptr;
  bool popup_;
  std::int32_t requested_left_ = kUnset;
  std::int32_t requested_top_ = kUnset;
  std::int32_t requested_width_ = kUnset;
  std::int32_t requested_height_ = kUnset;
  // Set once the server window is hooked, which stops further hook attempts.
  bool server_window_hooked_ = false;
  win::HWND window_ = 0;
  win::HWND server_window_ = 0;
  // The last title seen, reset at each completed document so that the next title is reported even
  // if it repeats.
  std::optional<std::u16string> last_title_;
  // The top-level control's client site as of the last NavigateComplete2; QueryStatus forwards to
  // it.
  web_engine::OleCommandTarget* site_command_target_ = nullptr;
  web_engine::ClientSite* last_site_ = nullptr;
};

// The window class of sinks, a superclass of the engine's host window class.
bool RegisterSinkClass();
win::LRESULT SinkWindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp);
// Installed on subclassed server windows; it forwards every message to the procedure saved in
// their record.
win::LRESULT ServerWindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp);

}  // namespace pelora::tab_driver
