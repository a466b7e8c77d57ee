// What the renderer's tests share: a window to render into, and the media
// library's log as one text.
#pragma once

#include <string>

#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "platform/windows/windows.h"

namespace velto::testing {

inline pelora::win::LRESULT TargetProc(pelora::win::HWND h, pelora::win::UINT m,
                                       pelora::win::WPARAM wp, pelora::win::LPARAM lp) {
  return pelora::win::DefWindowProcW(h, m, wp, lp);
}

inline pelora::win::HWND MakeTarget(int width, int height) {
  static const bool once = [] {
    pelora::win::RegisterClassExW(pelora::win::WNDCLASSEXW{0, TargetProc, u"RenderTarget"});
    return true;
  }();
  (void)once;
  return pelora::win::CreateWindowExW(0, u"RenderTarget", u"", 0, 0, 0, width, height, 0);
}

inline std::string LogText() {
  std::string all(mova_test_kesto_log(nullptr, 0) + 1, '\0');
  mova_test_kesto_log(all.data(), all.size());
  return all;
}

}  // namespace velto::testing
