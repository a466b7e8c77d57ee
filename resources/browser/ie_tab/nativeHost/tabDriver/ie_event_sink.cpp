/*
 * Implements the engine sink. Each sink owns a window of a class built on the engine's host window
 * class, which creates and hosts the WebBrowser control. SinkWindowProc maps that window to its
 * sink from WM_NCCREATE to WM_NCDESTROY. On WM_CREATE the sink subscribes to the control's events,
 * which it turns into WM_HOST_EVENT notifications for a tab or into changes to its own window for
 * a popup. Navigation events also subclass the engine's innermost server window, so that clicks
 * there reach the tab's content window. Sinks, the window map and the server-window records are
 * process-wide and never freed.
 */
#include "resources/browser/ie_tab/nativeHost/tabDriver/ie_event_sink.h"

#include "platform/web_engine/ax_host.h"
#include "platform/windows/windows.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/ie_driver.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver_host.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_protocol.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace pelora::tab_driver {

using namespace win;
using web_engine::WebBrowser;

namespace {

constexpr char16_t kSinkClass[] = u"IEEventSink";
// Installs a window.onerror handler that returns true, which stops the page's script errors from
// being reported.
constexpr char16_t kSuppressScriptErrors[] =
    u"function fnOnError(msg,url,lineno){return true;}window.onerror=fnOnError;";

// RegisterSinkClass sets this once from the engine's host class; every message a sink does not
// fully handle is passed on to it.
WNDPROC g_superclass_proc = nullptr;

// Sinks and server-window records live as long as the process.
auto& g_sinks = *new std::vector<std::unique_ptr<IEEventSink>>;
// Maps a sink window to its sink from WM_NCCREATE until WM_NCDESTROY.
auto& g_sink_of_window = *new std::unordered_map<HWND, IEEventSink*>;

// One record per subclassed server window: the procedure the window had before, used to forward
// messages, and the sink that last hooked it.
struct ServerWindowRecord {
  WNDPROC previous = nullptr;
  IEEventSink* sink = nullptr;
};
auto& g_server_windows = *new std::unordered_map<HWND, ServerWindowRecord>;

bool is_key_message(UINT m) { return m >= WM_KEYFIRST && m <= WM_KEYLAST; }
bool is_mouse_message(UINT m) { return m >= WM_MOUSEFIRST && m <= WM_MOUSELAST; }
bool ctrl_down() { return GetKeyState(VK_CONTROL) < 0; }

// Walks the parent chain of candidate, stopping at the desktop. Returns true when window is
// candidate itself or one of its ancestors.
bool is_self_or_descendant(HWND window, HWND candidate) {
  for (HWND h = candidate; h != 0; h = GetAncestor(h, GA_PARENT)) {
    if (h == window) return true;
    if (h == GetDesktopWindow()) break;
  }
  return false;
}

}  // namespace

// g_sinks owns the sink, so the returned pointer stays valid for the whole process.
IEEventSink* IEEventSink::New(IEDriver* driver, bool popup) {
  g_sinks.emplace_back(new IEEventSink(driver, popup));
  return g_sinks.back().get();
}

// The static keeps the first result, so a failed lookup of the host class is never retried. The
// new class has only SinkWindowProc and its name, and it forwards to the stored host class
// procedure.
bool RegisterSinkClass() {
  static const bool done = [] {
    WNDCLASSEXW base;
    if (!GetClassInfoExW(web_engine::kAxWinClass, base)) return false;
    g_superclass_proc = base.lpfnWndProc;
    RegisterClassExW(WNDCLASSEXW{0, SinkWindowProc, kSinkClass});
    return true;
  }();
  return done;
}

// The sink pointer is passed as the create parameter. SinkWindowProc reads it at WM_NCCREATE to
// bind the window before any later message.
HWND IEEventSink::Create(HWND parent, int x, int y, int width, int height,
                         const std::u16string& text, LONG style, DWORD ex_style) {
  return CreateWindowExW(ex_style, kSinkClass, text, style, x, y, width, height, parent, this);
}

// Asks the host window for its host object through the registered message. Returns null before the
// window exists, after it is gone, or when the host has no control.
WebBrowser* IEEventSink::control() const {
  if (window_ == 0) return nullptr;
  auto* host = reinterpret_cast<web_engine::AxHost*>(
      SendMessageW(window_, web_engine::AtlGetHostMessage(), 0, 0));
  return host != nullptr ? host->control() : nullptr;
}

// Messages before WM_NCCREATE, or for an unmapped window, go straight to the host class procedure.
// At WM_NCDESTROY the sink handles the message first. It is then unmapped and given OnFinalMessage
// while window_ is still set. Finally window_ is cleared, so control() returns null afterwards.
LRESULT SinkWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* sink = static_cast<IEEventSink*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    sink->window_ = hwnd;
    g_sink_of_window[hwnd] = sink;
  }
  auto it = g_sink_of_window.find(hwnd);
  if (it == g_sink_of_window.end()) return CallWindowProcW(g_superclass_proc, hwnd, msg, wp, lp);
  IEEventSink* sink = it->second;
  const LRESULT result = sink->ProcessWindowMessage(msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    g_sink_of_window.erase(hwnd);
    sink->OnFinalMessage();
    sink->window_ = 0;
  }
  return result;
}

LRESULT IEEventSink::ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      // The host class must handle WM_CREATE first, because that is where the control is created.
      // Only then can the host object be fetched, events be subscribed once, and the document host
      // flags be set.
      const LRESULT r = CallWindowProcW(g_superclass_proc, window_, msg, wp, lp);
      auto* host = reinterpret_cast<web_engine::AxHost*>(
          SendMessageW(window_, web_engine::AtlGetHostMessage(), 0, 0));
      if (host != nullptr) {
        if (!event_connection_) event_connection_ = host->control()->Advise(this);
        host->put_DocHostFlags(web_engine::DOCHOSTUIFLAG_NO3DBORDER |
                               web_engine::DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE |
                               web_engine::DOCHOSTUIFLAG_THEME);
      }
      return r;
    }
    case WM_DESTROY:
      // A popup returns here without passing WM_DESTROY on and keeps its subscription. A tab ends
      // its subscription while the control can still be reached.
      if (popup_) return 1;
      if (event_connection_) {
        if (WebBrowser* c = control()) c->Unadvise(*event_connection_);
        event_connection_.reset();
      }
      break;
    case WM_SETFOCUS: {
      // The host takes focus first, and focus is then moved on to the document's window.
      const LRESULT r = CallWindowProcW(g_superclass_proc, window_, msg, wp, lp);
      FocusDocument();
      return r;
    }
    default:
      break;
  }
  return CallWindowProcW(g_superclass_proc, window_, msg, wp, lp);
}

// The check relies on window_, which SinkWindowProc clears only after this call returns.
void IEEventSink::OnFinalMessage() {
  // The control has gone with the window; only the mark is left to drop.
  if (PopupRegistry().contains(window_)) event_connection_.reset();
}

// The message is sent, not posted, so text may point into the caller's string and the receiver has
// to copy it before returning. code goes in wParam, and lParam is 0 when there is no text.
void IEEventSink::Notify(int code, const std::u16string* text) {
  SendMessageW(notification_window, WM_HOST_EVENT, static_cast<WPARAM>(code),
               text != nullptr ? reinterpret_cast<LPARAM>(text->c_str()) : 0);
}

// Descends through first children to the innermost window and subclasses it only if it has the
// engine's server class. try_emplace keeps a window from being subclassed twice, while the owning
// sink is updated on each hook. Until a hook succeeds, each navigation event tries again.
void IEEventSink::HookServerWindow() {
  if (server_window_hooked_ || window_ == 0) return;
  HWND deepest = window_;
  while (HWND child = GetWindow(deepest, GW_CHILD)) deepest = child;
  std::string cls;
  GetClassNameA(deepest, cls, 260);
  if (cls != "Internet Explorer_Server") return;
  auto [it, created] = g_server_windows.try_emplace(deepest);
  if (created) {
    it->second.previous = reinterpret_cast<WNDPROC>(
        SetWindowLongA(deepest, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ServerWindowProc)));
  }
  it->second.sink = this;
  server_window_ = deepest;
  server_window_hooked_ = true;
}

LRESULT ServerWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto it = g_server_windows.find(hwnd);
  if (it == g_server_windows.end()) return DefWindowProcW(hwnd, msg, wp, lp);
  // The record is copied before forwarding, so the saved procedure is used even if the map changes
  // during the call.
  const ServerWindowRecord record = it->second;
  if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN) {
    // The browser's content window must see a click to take part in focus.
    const HWND content = record.sink->driver()->content_window;
    // Any of the three button-down messages becomes a left button down and up on the tab's content
    // window; the original message then goes to the saved procedure.
    SendMessageW(content, WM_LBUTTONDOWN, 0, 0);
    SendMessageW(content, WM_LBUTTONUP, 0, 0);
  }
  return CallWindowProcW(record.previous, hwnd, msg, wp, lp);
}

// The onerror script runs in the document's window. It is called from both NavigateComplete2 and
// DocumentComplete, so each new document gets it.
void IEEventSink::SuppressScriptErrors(WebBrowser* browser) {
  if (browser == nullptr) return;
  web_engine::HtmlDocument* document = browser->get_Document();
  if (document == nullptr) return;
  if (web_engine::HtmlWindow* window = document->get_parentWindow())
    window->execScript(kSuppressScriptErrors, u"JavaScript");
}

void IEEventSink::FocusDocument() {
  WebBrowser* c = control();
  web_engine::HtmlDocument* document = c != nullptr ? c->get_Document() : nullptr;
  if (document == nullptr) return;
  if (web_engine::HtmlWindow* window = document->get_parentWindow()) window->focus();
}

void IEEventSink::BeforeNavigate2(WebBrowser*, const std::u16string&, std::uint32_t,
                                  const std::u16string&, bool&) {
  HookServerWindow();
  // BEFORE_LOADING is sent only until the first navigation completes, and never for popups.
  if (first_navigation_ == nullptr && !popup_) Notify(BEFORE_LOADING);
}

// browser may be a frame's browser, and first_navigation_ keeps the first one seen. Only events
// for the top-level control refresh the cached client site that QueryStatus forwards to, and make
// this sink the document's UI handler.
void IEEventSink::NavigateComplete2(WebBrowser* browser, const std::u16string&) {
  HookServerWindow();
  if (first_navigation_ == nullptr) first_navigation_ = browser;
  SuppressScriptErrors(browser);
  WebBrowser* c = control();
  if (browser == nullptr || browser != c) return;
  web_engine::ClientSite* site = c->GetClientSite();
  if (site != last_site_) {
    last_site_ = site;
    site_command_target_ = site;
  }
  if (web_engine::HtmlDocument* document = c->get_Document()) document->SetUIHandler(this);
}

// Empty URLs, frames of a tab's control, and URLs without "://" (about:blank, for example) are
// ignored. A popup is sized and shown, while a tab reports LOAD_COMPLETE and refocuses. Resetting
// last_title_ lets the next title be reported even if it repeats the previous one.
void IEEventSink::DocumentComplete(WebBrowser* browser, const std::u16string& url) {
  if (url.empty()) return;
  if (browser != control() && !popup_) return;
  SuppressScriptErrors(browser);
  if (url.find(u"://") == std::u16string::npos) return;
  if (popup_) {
    SizeAndShowPopup();
  } else {
    Notify(LOAD_COMPLETE, &url);
    FocusDocument();
  }
  last_title_.reset();
}

// An unset width or height uses the current window size, raised to at least 400, and
// AdjustWindowRect grows it into a frame. The position falls back to the current corner and is
// clamped at 0. Example: a window at (50,60) sized 300x200 with no requests becomes a 400x400
// client area plus frame at (50,60). If the current width exceeds the screen, left and right
// become 100 and the screen width minus 100. A bottom edge below the screen becomes the screen
// height minus 100.
void IEEventSink::SizeAndShowPopup() {
  // Without a measurable body the requested or current size stands.
  std::int32_t width = requested_width_;
  std::int32_t height = requested_height_;
  RECT current;
  GetWindowRect(window_, current);
  const LONG w = std::max<LONG>(current.right - current.left, 400);
  const LONG h = std::max<LONG>(current.bottom - current.top, 400);
  RECT r{0, 0, width == kUnset ? w : width, height == kUnset ? h : height};
  AdjustWindowRect(r, GetWindowLongW(window_, GWL_STYLE), FALSE);
  LONG x = requested_left_ == kUnset ? current.left : requested_left_;
  LONG y = requested_top_ == kUnset ? current.top : requested_top_;
  x = std::max<LONG>(x, 0);
  y = std::max<LONG>(y, 0);
  r = RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
  const int screen_w = GetSystemMetrics(SM_CXSCREEN);
  const int screen_h = GetSystemMetrics(SM_CYSCREEN);
  if (w > screen_w) {
    r.left = 100;
    r.right = screen_w - 100;
  }
  if (r.bottom > screen_h) r.bottom = screen_h - 100;
  MoveWindow(window_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  ShowWindow(window_, SW_SHOW);
}

// The first call starts from an empty previous title. about:blank and repeats of the previous
// title are not reported, but the previous title is updated either way.
void IEEventSink::TitleChange(const std::u16string& text) {
  if (!last_title_) last_title_.emplace();
  if (text != u"about:blank" && text != *last_title_) {
    if (popup_) {
      SetWindowTextW(popup_window, text);
    } else {
      Notify(TITLE_CHANGE, &text);
    }
  }
  last_title_ = text;
}

// Creates a process-lifetime popup driver owned by this sink's notification window and titled with
// url_context. The engine is then handed the popup control's application object, so the new window
// opens there. A popup opened for about:blank stays hidden until a later document with "://"
// completes and SizeAndShowPopup shows it.
void IEEventSink::NewWindow3(WebBrowser** new_browser, bool&, std::uint32_t,
                             const std::u16string& url_context, const std::u16string&) {
  // The rule that sends some sites to a separate engine process has no
  // site configured here, so every new window becomes a popup view.
  if (control() == nullptr || new_browser == nullptr) return;
  IEDriver* popup = NewPopupDriver();
  const HWND control_window = popup->CreatePopupDriver(this, notification_window, url_context);
  WebBrowser* popup_control = popup->sink() != nullptr ? popup->sink()->control() : nullptr;
  if (popup_control == nullptr) return;
  popup_control->put_RegisterAsBrowser(true);
  *new_browser = popup_control->get_Application();
  ShowWindow(control_window, url_context == u"about:blank" ? SW_HIDE : SW_SHOW);
}

// A popup closes its own window through a posted WM_CLOSE; a tab asks the host with
// WINDOW_CLOSING. cancel is left unchanged.
void IEEventSink::WindowClosing(bool, bool&) {
  if (popup_) {
    PostMessageW(popup_window, WM_CLOSE, 0, 0);
  } else {
    Notify(WINDOW_CLOSING);
  }
}

// Only a true value changes the style, and it replaces the whole style with WS_OVERLAPPEDWINDOW;
// false is ignored.
void IEEventSink::WindowSetResizable(bool resizable) {
  if (resizable) SetWindowLongW(window_, GWL_STYLE, WS_OVERLAPPEDWINDOW);
}

void IEEventSink::OnQuit() {
  if (popup_) {
    PostMessageW(popup_window, WM_CLOSE, 0, 0);
  } else {
    Notify(CLOSED);
  }
}

// Adds these flags to those the engine passed in and sets double_click to 0.
HRESULT IEEventSink::GetHostInfo(web_engine::DocHostUiInfo& info) {
  info.flags |= web_engine::DOCHOSTUIFLAG_NO3DBORDER |
                web_engine::DOCHOSTUIFLAG_DISABLE_SCRIPT_INACTIVE |
                web_engine::DOCHOSTUIFLAG_ACTIVATE_CLIENTHIT_ONLY |
                web_engine::DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE |
                web_engine::DOCHOSTUIFLAG_THEME;
  info.double_click = 0;
  return S_OK;
}

HRESULT IEEventSink::GetDropTarget(void** target) {
  if (target != nullptr) *target = nullptr;
  return S_OK;
}

// Forwards to the client site cached by NavigateComplete2, or reports S_OK while none has been
// seen.
HRESULT IEEventSink::QueryStatus(const void* group, std::uint32_t command_count) {
  return site_command_target_ != nullptr ? site_command_target_->QueryStatus(group, command_count)
                                         : S_OK;
}

HRESULT IEEventSink::Exec(const void*, std::uint32_t command_id, std::uint32_t,
                          const web_engine::Variant*, web_engine::Variant* out) {
  // Only the script-error command is handled; every other command returns E_NOTIMPL to the engine.
  if (command_id != web_engine::OLECMDID_SHOWSCRIPTERROR) return E_NOTIMPL;
  // Keep running scripts and show no error dialog.
  if (out != nullptr) *out = web_engine::Variant{true, true};
  return S_OK;
}

// Only keyboard and mouse messages are considered. A message for this view or its descendants is
// first offered to the host through WM_FORWARDMSG. Key rules then decide whether that answer
// stands, and unhandled keys go to popups. A nonzero return means the message was consumed.
int IEEventSink::TranslateKey(const MSG& msg) {
  if (!is_key_message(msg.message) && !is_mouse_message(msg.message)) return 0;
  int result = 0;
  if (window_ != 0 && is_self_or_descendant(window_, msg.hwnd))
    result = static_cast<int>(
        SendMessageW(window_, web_engine::WM_FORWARDMSG, 0, reinterpret_cast<LPARAM>(&msg)));
  // This is the top-level window that holds focus. It picks the popup for Ctrl+W and for
  // forwarding.
  const HWND top = GetAncestor(GetFocus(), GA_ROOT);
  const int key = static_cast<int>(msg.wParam);
  bool skip_to_popups = false;
  // On key down, menu, print, help, zoom and browser navigation keys return 0. Ctrl+T asks for a
  // new blank tab. Ctrl+W closes the focused popup or the tab. F5 is swallowed, and F11 asks for
  // full screen.
  if (msg.message == WM_KEYDOWN) {
    switch (key) {
      case VK_MENU: case VK_PRINT: case VK_HELP: case VK_F1: case VK_LMENU: case VK_RMENU:
      case VK_ZOOM:
        return 0;
      case 'T':
        if (!ctrl_down()) break;
        {
          const std::u16string blank = u"about:blank";
          Notify(NEW_WINDOW, &blank);
        }
        return 1;
      case 'W':
        if (!ctrl_down()) break;
        if (auto it = PopupRegistry().find(top); it != PopupRegistry().end()) {
          PostMessageW(it->second->sink()->popup_window, WM_CLOSE, 0, 0);
        } else {
          Notify(WINDOW_CLOSING);
        }
        return 1;
      case VK_F5:
        return 1;
      case VK_F11:
        Notify(FULLSCREEN);
        return 1;
      default:
        if (key >= VK_BROWSER_FORWARD && key <= VK_BROWSER_HOME) return 0;
        break;
    }
  }
  // For Alt+Left or Alt+Right, the forwarded answer is dropped and the Ctrl+L/N/O/P check is
  // skipped, so the key is only offered to popups.
  if (msg.message == WM_SYSKEYDOWN && (key == VK_LEFT || key == VK_RIGHT)) {
    result = 0;
    skip_to_popups = true;
  }
  if (!skip_to_popups) {
    if (msg.message == WM_KEYDOWN && ctrl_down() &&
        (key == 'L' || key == 'N' || key == 'O' || key == 'P'))
      return 1;
    if (result != 0) return result;
  }
  // A key down or up still unhandled goes to the registered popup whose control window is the
  // focused top-level window; the first popup that accepts it ends the search.
  if (!PopupRegistry().empty() && (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP)) {
    for (auto& [control_window, popup] : PopupRegistry()) {
      if (control_window == top &&
          SendMessageW(control_window, web_engine::WM_FORWARDMSG, 0,
                       reinterpret_cast<LPARAM>(&msg)) != 0)
        return 1;
    }
  }
  return result;
}

}  // namespace pelora::tab_driver
