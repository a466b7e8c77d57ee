/*
 * Wakes the run loop through the message queue of the thread that built a WinEvents. Notify posts
 * a private message to a hidden window, and the shared window procedure drains the run loop on
 * that thread when the message arrives. The window class is registered lazily by the first
 * constructor and shared by every instance. Draining is cut into time slices, so a long backlog
 * does not hold back the host's own messages.
 */
#include "top/orvo_sdk/src/win_events.h"

#include "platform/windows/system.h"
#include "platform/windows/windows.h"
#include "top/orvo_sdk/src/run_loop.h"

#include <chrono>

namespace velto {
namespace {

namespace win = pelora::win;

constexpr const char* kClassName = "velto_events_class_name";

// One window class per process, registered by the first WinEvents and
// unregistered at exit.
struct EventsWindowClass {
  win::HINSTANCE instance = win::GetModuleHandleA(nullptr);
  EventsWindowClass() {
    win::WNDCLASSEXA wc;
    wc.style = win::CS_HREDRAW | win::CS_VREDRAW;
    wc.lpfnWndProc = WinEvents::WndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    win::RegisterClassExA(&wc);
  }
  ~EventsWindowClass() { win::UnregisterClassA(kClassName, instance); }
};

const EventsWindowClass& events_window_class() {
  // A function-local static, so the first use registers the class once, even across threads, and
  // the destructor unregisters it at static destruction.
  static const EventsWindowClass window_class;
  return window_class;
}

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

WinEvents::WinEvents() {
  const auto& window_class = events_window_class();
  hwnd_ = win::CreateWindowExA(0, kClassName, kClassName, win::WS_OVERLAPPEDWINDOW,
                               win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT,
                               win::CW_USEDEFAULT, 0, 0, window_class.instance, nullptr);
  win::ShowWindow(hwnd_, win::SW_HIDE);
}

WinEvents::~WinEvents() {
  if (hwnd_ != 0) win::DestroyWindow(hwnd_);
}

// Only queues the message; the draining happens later in WndProc on the window's thread. The
// result is true when posting succeeded.
bool WinEvents::Notify() { return win::PostMessageA(hwnd_, kWakeUpMessage, 0, 0) != 0; }

win::LRESULT WinEvents::WndProc(win::HWND hwnd, win::UINT message, win::WPARAM wparam,
                                win::LPARAM lparam) {
  if (message == kWakeUpMessage) {
    const std::int64_t start = steady_ns();
    auto& loop = orvo_sdk::RunLoop::Instance();
    for (;;) {
      // The clock is checked before each RunOnce, so a single long task can run past the 100 ms
      // slice; it is not interrupted.
      if (steady_ns() - start > kSliceNs) {
        // Let the host's other messages through; the rest comes next slice.
        win::PostMessageA(hwnd, kWakeUpMessage, 0, 0);
        break;
      }
      if (!loop.RunOnce()) break;
    }
  }
  // Every message, the wake-up one included, still goes on to the default procedure.
  return win::DefWindowProcA(hwnd, message, wparam, lparam);
}

}  // namespace velto
