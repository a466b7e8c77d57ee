// The ActiveX host window of the engine control. A window of the class
// "AtlAxWin140" whose text is a URL creates a browser control navigated to
// it, with the engine's inner windows below it (the innermost one is the
// "Internet Explorer_Server" window that takes mouse and keys).
#pragma once

#include "platform/web_engine/web_browser.h"
#include "platform/windows/types.h"

#include <memory>

namespace pelora::web_engine {

inline constexpr char16_t kAxWinClass[] = u"AtlAxWin140";
inline constexpr char16_t kServerWindowClass[] = u"Internet Explorer_Server";
// Asks the control to translate a key message (lParam: the MSG); nonzero
// when the control consumed it.
inline constexpr win::UINT WM_FORWARDMSG = 0x037F;

inline constexpr std::uint32_t DOCHOSTUIFLAG_NO3DBORDER = 0x00000004;
inline constexpr std::uint32_t DOCHOSTUIFLAG_DISABLE_SCRIPT_INACTIVE = 0x00000010;
inline constexpr std::uint32_t DOCHOSTUIFLAG_ACTIVATE_CLIENTHIT_ONLY = 0x00000200;
inline constexpr std::uint32_t DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE = 0x00004000;
inline constexpr std::uint32_t DOCHOSTUIFLAG_THEME = 0x00040000;

class AxHost {
 public:
  explicit AxHost(win::HWND window);
  WebBrowser* control() { return control_.get(); }
  HRESULT put_DocHostFlags(std::uint32_t flags);
  std::uint32_t doc_host_flags() const { return doc_host_flags_; }

 private:
  friend win::LRESULT AxWindowProc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  std::unique_ptr<WebBrowser> control_;
  std::uint32_t doc_host_flags_ = 0;
};

// Registers the host window class and the engine's inner window classes.
bool AtlAxWinInit();
// The registered message by which a host window hands out its AxHost.
win::UINT AtlGetHostMessage();
win::LRESULT AxWindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp);

}  // namespace pelora::web_engine
