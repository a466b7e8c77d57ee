/*
 * Drives a WebBrowser's event sinks through Fire, calling the sink methods a page's script would
 * cause. It also asks the UI handler's command target whether a script error dialog would show.
 */
#include "platform/web_engine/testing.h"

namespace pelora::web_engine::testing {

void OpenNewWindow(WebBrowser& browser, const std::u16string& url_context,
                   const std::u16string& url) {
  WebBrowser* opened = nullptr;
  bool cancel = false;
  browser.Fire([&](BrowserEvents& s) { s.NewWindow3(&opened, cancel, 0, url_context, url); });
  // The sinks fill in opened and cancel; the URL is navigated only when one handed back a browser
  // and none cancelled.
  if (!cancel && opened != nullptr) opened->Navigate2(url);
}

void CloseWindowFromScript(WebBrowser& browser) {
  bool cancel = false;
  browser.Fire([&](BrowserEvents& s) { s.WindowClosing(false, cancel); });
}

void Quit(WebBrowser& browser) {
  browser.Fire([](BrowserEvents& s) { s.OnQuit(); });
}

void ChangeTitle(WebBrowser& browser, const std::u16string& title) {
  browser.Fire([&](BrowserEvents& s) { s.TitleChange(title); });
}

void RequestWindowGeometry(WebBrowser& browser, std::int32_t left, std::int32_t top,
                           std::int32_t width, std::int32_t height) {
  browser.Fire([&](BrowserEvents& s) {
    s.WindowSetLeft(left);
    s.WindowSetTop(top);
    s.WindowSetWidth(width);
    s.WindowSetHeight(height);
  });
}

bool RaiseScriptError(WebBrowser& browser) {
  auto* handler = browser.ui_handler();
  OleCommandTarget* target = handler != nullptr ? handler->QueryCommandTarget() : nullptr;
  // Without a handler or a command target, nothing stops the dialog.
  if (target == nullptr) return true;
  Variant out;
  const HRESULT hr = target->Exec(nullptr, OLECMDID_SHOWSCRIPTERROR, 0, nullptr, &out);
  // Scripts keep running without a dialog when the host answers true.
  return !(hr == win::S_OK && out.is_bool && out.bool_value);
}

}  // namespace pelora::web_engine::testing
