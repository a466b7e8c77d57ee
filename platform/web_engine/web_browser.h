// The legacy web-engine control: a browser object that navigates, holds the
// loaded document and fires its events to the connected sinks, plus the
// hooks a host installs (UI handler, command target).
//
// Pages are loaded for real (file:, http:, https:, redirects followed) and
// their title and final URL come from the loaded document; nothing is laid
// out or rendered, and no script runs.
#pragma once

#include "platform/windows/types.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelora::web_engine {

using win::HRESULT;
using win::HWND;

class WebBrowser;
class HtmlDocument;

// A value as the engine hands results back (only booleans are used).
struct Variant {
  bool is_bool = false;
  bool bool_value = false;
};

inline constexpr std::uint32_t OLECMDID_SHOWSCRIPTERROR = 40;

class OleCommandTarget {
 public:
  virtual ~OleCommandTarget() = default;
  virtual HRESULT QueryStatus(const void* group, std::uint32_t command_count) = 0;
  virtual HRESULT Exec(const void* group, std::uint32_t command_id, std::uint32_t options,
                       const Variant* in, Variant* out) = 0;
};

struct DocHostUiInfo {
  std::uint32_t flags = 0;
  std::uint32_t double_click = 0;
};

// What the document asks of its host; the engine calls these on the UI thread.
class DocHostUiHandler {
 public:
  virtual ~DocHostUiHandler() = default;
  // The command-target part of the same object, or none.
  virtual OleCommandTarget* QueryCommandTarget() = 0;
  virtual HRESULT ShowContextMenu(std::uint32_t id, const win::POINT& pt) = 0;
  virtual HRESULT GetHostInfo(DocHostUiInfo& info) = 0;
  virtual HRESULT ShowUI() = 0;
  virtual HRESULT HideUI() = 0;
  virtual HRESULT UpdateUI() = 0;
  virtual HRESULT EnableModeless(bool enable) = 0;
  virtual HRESULT OnDocWindowActivate(bool activate) = 0;
  virtual HRESULT OnFrameWindowActivate(bool activate) = 0;
  virtual HRESULT ResizeBorder(const win::RECT& border) = 0;
  virtual HRESULT TranslateAccelerator(const win::MSG& msg) = 0;
  virtual HRESULT GetOptionKeyPath(std::u16string& path) = 0;
  virtual HRESULT GetDropTarget(void** target) = 0;
  virtual HRESULT GetExternal(void** external) = 0;
  virtual HRESULT TranslateUrl(const std::u16string& url, std::u16string& translated) = 0;
  virtual HRESULT FilterDataObject(void** object) = 0;
};

// The engine's events, in the order it fires them for one navigation:
// BeforeNavigate2, NavigateComplete2, TitleChange, DocumentComplete.
// The browser argument identifies the top-level browser or a frame.
class BrowserEvents {
 public:
  virtual ~BrowserEvents() = default;
  virtual void BeforeNavigate2(WebBrowser* browser, const std::u16string& url,
                               std::uint32_t flags, const std::u16string& target_frame,
                               bool& cancel) = 0;
  virtual void NavigateComplete2(WebBrowser* browser, const std::u16string& url) = 0;
  virtual void DocumentComplete(WebBrowser* browser, const std::u16string& url) = 0;
  virtual void TitleChange(const std::u16string& text) = 0;
  virtual void StatusTextChange(const std::u16string& text) = 0;
  virtual void CommandStateChange(std::int32_t command, bool enable) = 0;
  // The handler may hand back a browser of its own for the new window.
  virtual void NewWindow3(WebBrowser** new_browser, bool& cancel, std::uint32_t flags,
                          const std::u16string& url_context, const std::u16string& url) = 0;
  virtual void FileDownload(bool active_document, bool& cancel) = 0;
  virtual void WindowClosing(bool is_child_window, bool& cancel) = 0;
  virtual void WindowSetLeft(std::int32_t left) = 0;
  virtual void WindowSetTop(std::int32_t top) = 0;
  virtual void WindowSetWidth(std::int32_t width) = 0;
  virtual void WindowSetHeight(std::int32_t height) = 0;
  virtual void WindowSetResizable(bool resizable) = 0;
  virtual void OnQuit() = 0;
};

// The window object of a document.
class HtmlWindow {
 public:
  HRESULT focus();
  HRESULT execScript(const std::u16string& code, const std::u16string& language);
  int focus_count() const { return focus_count_; }
  const std::vector<std::u16string>& scripts() const { return scripts_; }

 private:
  int focus_count_ = 0;
  std::vector<std::u16string> scripts_;
};

class HtmlDocument {
 public:
  HtmlDocument(std::u16string url, std::u16string title);
  const std::u16string& url() const { return url_; }
  const std::u16string& title() const { return title_; }
  HtmlWindow* get_parentWindow() { return &window_; }
  // Without layout there is no measurable body.
  void* get_body() { return nullptr; }
  HRESULT SetUIHandler(DocHostUiHandler* handler);
  DocHostUiHandler* ui_handler() const { return ui_handler_; }

 private:
  std::u16string url_;
  std::u16string title_;
  HtmlWindow window_;
  DocHostUiHandler* ui_handler_ = nullptr;
};

// The site that hosts the control (the host window's side).
class ClientSite : public OleCommandTarget {
 public:
  HRESULT QueryStatus(const void* group, std::uint32_t command_count) override;
  HRESULT Exec(const void* group, std::uint32_t command_id, std::uint32_t options,
               const Variant* in, Variant* out) override;
  int query_status_calls() const { return query_status_calls_; }

 private:
  int query_status_calls_ = 0;
};

class PageLoader;

class WebBrowser {
 public:
  // `notify` is the window that receives the load completions (the host window).
  WebBrowser(HWND notify, std::shared_ptr<PageLoader> loader);
  ~WebBrowser();
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  HRESULT Navigate2(const std::u16string& url);
  HtmlDocument* get_Document() { return document_.get(); }
  WebBrowser* get_Application() { return this; }
  HRESULT put_RegisterAsBrowser(bool value);
  HRESULT put_Visible(bool value);
  bool registered_as_browser() const { return registered_as_browser_; }
  bool visible() const { return visible_; }
  ClientSite* GetClientSite() { return &site_; }
  // The control's own accelerator step for a forwarded key message; S_OK
  // when it handled it.
  HRESULT TranslateAccelerator(const win::MSG& msg);

  std::uint32_t Advise(BrowserEvents* sink);
  void Unadvise(std::uint32_t cookie);

  // Called on the UI thread when the notify window learns a load has ended.
  void DeliverCompletedLoads();
  // Cancels the loads; no event fires after. Waits a moment for their
  // threads, never on the network.
  void Close();

  // Events go to every connected sink, in connection order.
  template <typename F>
  void Fire(F&& f) {
    auto sinks = sinks_;
    for (const auto& entry : sinks) {
      const std::uint32_t cookie = entry.first;
      if (std::find_if(sinks_.begin(), sinks_.end(),
                       [&](auto& e) { return e.first == cookie; }) != sinks_.end())
        f(*entry.second);
    }
  }
  DocHostUiHandler* ui_handler() const {
    return document_ ? document_->ui_handler() : nullptr;
  }

 private:
  struct Load;
  void StartPendingLoad();
  void Complete(const std::u16string& url, const std::u16string& title);

  HWND notify_;
  std::shared_ptr<PageLoader> loader_;
  std::unique_ptr<HtmlDocument> document_;
  ClientSite site_;
  bool registered_as_browser_ = false;
  bool visible_ = true;
  std::vector<std::pair<std::uint32_t, BrowserEvents*>> sinks_;
  std::uint32_t next_cookie_ = 1;
  std::uint64_t generation_ = 0;
  std::vector<std::shared_ptr<Load>> loads_;  // started, not yet delivered
  std::shared_ptr<Load> pending_;             // the newest, waiting for a slot
};

// The private message by which a finished load wakes the notify window.
win::UINT LoadCompletedMessage();

}  // namespace pelora::web_engine
