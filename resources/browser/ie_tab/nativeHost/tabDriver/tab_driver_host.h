// The host process: its main window, the reader of standard input, the
// framed writer and the process-wide state the two threads share.
#pragma once

#include "platform/windows/types.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace pelora::tab_driver {

class TabDriver;

inline constexpr win::UINT WM_HOST_INPUT = 2036;
inline constexpr win::UINT WM_HOST_EVENT = 2038;
inline constexpr win::UINT WM_HOST_LOG = 2054;

inline constexpr char16_t kWindowClass[] = u"Ostrel Tab Driver";
inline constexpr char16_t kMainWindowName[] = u"TabDriverMain";

struct TabDriverHost {
  win::HWND main_window = 0;
  std::int32_t next_host_window_id = -1;
  win::HWND attach_result = 0;
  bool peloraOrNot = false;
  std::u16string last_url;
  // The process's one tab driver object, and the driver its Create returned.
  std::unique_ptr<TabDriver> driver_object;
  TabDriver* current_driver = nullptr;
  std::FILE* scratch_file = nullptr;
  int scratch_descriptor = -1;
  int saved_output_descriptor = -1;
  bool detached = false;
  bool active = true;

  ~TabDriverHost();
};

// The host of the UI thread; null before start-up and once WM_DESTROY has
// taken it. Only the UI thread calls this.
TabDriverHost* Host();
// Sets the current driver where the reader thread can see it.
void SetCurrentDriver(TabDriverHost& host, TabDriver* driver);
// Set once any ATTACH has found a browser window; never cleared.
void SetAttached();

// The program: start-up, the message loop, shutdown. Returns the exit code.
int RunTabDriverHost();

win::LRESULT MainWindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp);
void WriteFramedMessage(TabDriverHost& host, const std::string& body);
void RestoreAfterResize();

// The diagnostic trace: it goes to the main window and no further.
void Trace(std::u16string_view text, bool append = false);

// Writes the crash data file and reports the recovery; `delay` is how long
// it waits before reporting it finished.
win::DWORD RecoveryCallback(void* data);
void SetRecoveryReportDelay(std::chrono::milliseconds delay);

}  // namespace pelora::tab_driver
