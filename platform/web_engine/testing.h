// Test control of the engine stand-in: events a page would cause, which a
// document without scripts cannot.
#pragma once

#include "platform/web_engine/web_browser.h"

#include <string>

namespace pelora::web_engine::testing {

// The page opens a window: NewWindow3 fires, and a browser handed back is
// navigated to the URL.
void OpenNewWindow(WebBrowser& browser, const std::u16string& url_context,
                   const std::u16string& url);
void CloseWindowFromScript(WebBrowser& browser);
void Quit(WebBrowser& browser);
void ChangeTitle(WebBrowser& browser, const std::u16string& title);
void RequestWindowGeometry(WebBrowser& browser, std::int32_t left, std::int32_t top,
                           std::int32_t width, std::int32_t height);
// A script error: true when the engine would show its error dialog.
bool RaiseScriptError(WebBrowser& browser);

}  // namespace pelora::web_engine::testing
