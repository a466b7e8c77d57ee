// The built-in wake-up sink: a hidden window of the constructing thread
// whose wake-up message drains the run loop in slices of about 100 ms.
#pragma once

#include "orvo_sdk/orvo_sdk.h"
#include "platform/windows/types.h"

namespace velto {

class WinEvents : public BaseSDKEvent {
 public:
  static constexpr pelora::win::UINT kWakeUpMessage = pelora::win::WM_USER + 1;
  static constexpr long long kSliceNs = 100'000'000;

  WinEvents();
  ~WinEvents() override;
  bool Notify() override;

  pelora::win::HWND window() const { return hwnd_; }

  static pelora::win::LRESULT WndProc(pelora::win::HWND hwnd, pelora::win::UINT message,
                                      pelora::win::WPARAM wparam, pelora::win::LPARAM lparam);

 private:
  pelora::win::HWND hwnd_ = 0;
};

}  // namespace velto
