/*
 * Runs the host process: a message-only main window on the UI thread, a detached thread that reads
 * length-framed messages from standard input, and a writer that frames replies onto a copy of the
 * original standard output. The reader passes each body through g_input under g_shared_mutex and
 * wakes the UI thread with WM_HOST_INPUT, so commands are dispatched on the UI thread. At start-up
 * descriptor 1 is redirected to a temporary file, so only WriteFramedMessage reaches the channel.
 * WM_DESTROY removes the host from g_host under the lock before deleting it. The message loop also
 * ends when an attached main window loses its parent.
 */
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver_host.h"

#include "platform/app_support/app_support.h"
#include "platform/windows/windows.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/frame_reader.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_protocol.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace pelora::tab_driver {

using namespace win;

namespace {

// The host pointer and the input buffer are shared with the reader thread;
// the lock keeps the reader from looking at a host that WM_DESTROY is
// taking apart.
std::mutex g_shared_mutex;
// Set once in RunTabDriverHost and cleared in destroy_host, both under g_shared_mutex, so
// reader_view sees either the whole host or none.
TabDriverHost* g_host = nullptr;
// Holds at most one body: the reader stores it and the UI thread swaps it out on WM_HOST_INPUT,
// which leaves the slot empty.
std::optional<std::string> g_input;

// Checked by the message loop after each message; once true, a main window without a parent ends
// the loop.
std::atomic<bool> g_attached{false};
// The size of the monitor that MonitorEnumProc saw last; it starts at zero size, so the first
// monitor always counts as changed.
RECT g_last_monitor;
// WM_HOST_LOG carries the address of this string, not a copy.
std::u16string g_trace;
// Milliseconds that RecoveryCallback sleeps before reporting success; atomic so the setter and the
// callback can run on different threads.
std::atomic<std::chrono::milliseconds::rep> g_recovery_delay_ms{3500};
// The recovery data: 16 zero bytes that nothing else writes.
unsigned char g_recovery_data[16] = {};

// A snapshot taken under the lock, so the reader thread never holds the host pointer itself.
struct ReaderView {
  HWND main_window = 0;
  bool has_host = false;
  bool has_driver = false;
};

// Without a host every field is false, so the reader neither closes nor forwards anything once
// WM_DESTROY has run.
ReaderView reader_view() {
  std::lock_guard lock(g_shared_mutex);
  if (g_host == nullptr) return {};
  return ReaderView{g_host->main_window, true, g_host->current_driver != nullptr};
}

// Loops over partial writes and retries on EINTR; any other error or a zero-byte write returns
// false and leaves the rest unwritten.
bool write_all(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(descriptor, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads frames forever. If input ends or is empty while a host exists without a driver, the thread
// closes the main window and returns. Otherwise an end frame parks the thread in hourly sleeps,
// and an empty frame leads straight to the next read. A body is forwarded only when a host exists;
// without one it is dropped.
void StdinReaderThread() {
  for (;;) {
    Frame frame = ReadFrame(STDIN_FILENO);
    if (frame.kind == Frame::Kind::kEnd || frame.kind == Frame::Kind::kEmpty) {
      const ReaderView view = reader_view();
      if (view.has_host && !view.has_driver) {
        SendMessageW(view.main_window, WM_CLOSE, 0, 0);
        return;
      }
      // With a driver the end of input does not close the process; it ends
      // by another road, so there is nothing more to read.
      while (frame.kind == Frame::Kind::kEnd) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (frame.kind == Frame::Kind::kBody) {
      const ReaderView view = reader_view();
      if (view.has_host) {
        {
          std::lock_guard lock(g_shared_mutex);
          // Replaces any body the UI thread has not yet taken.
          g_input = std::move(frame.body);
        }
        SendMessageW(view.main_window, WM_HOST_INPUT, 0, 0);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Called for each monitor on paint. A monitor whose width or height differs from the previous one
// moves the active driver's host window over its content rectangle. For example, 1920x1080
// followed by 2560x1440 counts as a change, while a monitor of the same size at another position
// does not.
BOOL MonitorEnumProc(std::uintptr_t, HDC, RECT* rect, LPARAM) {
  const bool changed = rect->right - rect->left != g_last_monitor.right - g_last_monitor.left ||
                       rect->bottom - rect->top != g_last_monitor.bottom - g_last_monitor.top;
  TabDriverHost* host = Host();
  if (changed && host != nullptr && host->current_driver != nullptr && host->active) {
    TabDriver* d = host->current_driver;
    if (d->content_window != 0) {
      const RECT r = ContentRectInBrowser(d->content_window, d->browser_window);
      MoveWindow(d->host_window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
  }
  // Stored on every call, so with several monitors each one is compared with the one enumerated
  // before it.
  g_last_monitor = *rect;
  return TRUE;
}

// Empties the pending input and unpublishes the host under the lock, then deletes it outside the
// lock. The reader therefore cannot pick up the host while its destructor tears down the driver.
void destroy_host() {
  TabDriverHost* host = nullptr;
  {
    std::lock_guard lock(g_shared_mutex);
    g_input.reset();
    host = g_host;
    g_host = nullptr;
  }
  delete host;
  g_trace.clear();
}

}  // namespace

// The current driver is destroyed before driver_object, which created it, is released; the file
// handles are closed last.
TabDriverHost::~TabDriverHost() {
  if (current_driver != nullptr) current_driver->Destroy();
  current_driver = nullptr;
  driver_object.reset();
  if (scratch_file != nullptr) std::fclose(scratch_file);
  if (saved_output_descriptor >= 0) ::close(saved_output_descriptor);
}

// Reads g_host without the lock, which is why the header limits callers to the UI thread.
TabDriverHost* Host() { return g_host; }

void SetCurrentDriver(TabDriverHost& host, TabDriver* driver) {
  std::lock_guard lock(g_shared_mutex);
  host.current_driver = driver;
}

void SetAttached() { g_attached = true; }

void SetRecoveryReportDelay(std::chrono::milliseconds delay) {
  g_recovery_delay_ms = delay.count();
}

// Appends to or replaces the trace; the main window is sent the message only when the text is
// non-empty and a host exists.
void Trace(std::u16string_view text, bool append) {
  if (append) {
    g_trace += text;
  } else {
    g_trace = text;
  }
  if (!g_trace.empty() && g_host != nullptr)
    SendMessageW(g_host->main_window, WM_HOST_LOG, 0, reinterpret_cast<LPARAM>(&g_trace));
}

// The frame is a 4-byte length in host byte order followed by the body; for example, a 24-byte
// body goes out as the number 24 and then the 24 bytes. The body is written only if the whole
// header was written.
void WriteFramedMessage(TabDriverHost& host, const std::string& body) {
  // Written straight to the saved descriptor: descriptor 1 stays on the
  // scratch file, so no other thread's output can reach the channel.
  const auto length = static_cast<std::uint32_t>(body.size());
  char header[4];
  std::memcpy(header, &length, sizeof header);
  if (write_all(host.saved_output_descriptor, header, sizeof header))
    write_all(host.saved_output_descriptor, body.data(), body.size());
}

// Does nothing without an active driver. Otherwise it raises the driver's host window to the top
// of the z-order, keeping its position and size, and then focuses the document.
void RestoreAfterResize() {
  TabDriverHost* host = Host();
  if (host == nullptr || host->current_driver == nullptr || !host->active) return;
  Trace(u">> m_sizeRestored is true");
  SetWindowPos(host->current_driver->host_window, HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE);
  host->current_driver->FocusDocument();
}

LRESULT MainWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TabDriverHost* host = Host();
  switch (msg) {
    case WM_DESTROY:
      // The host is gone before the quit message is posted, so nothing after the loop can see it.
      destroy_host();
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (wp == SIZE_RESTORED) {
        RestoreAfterResize();
        Trace(u"SIZE_RESTORED");
      } else if (wp == SIZE_MINIMIZED) {
        Trace(u"SIZE_MINIMIZED");
      } else if (wp == SIZE_MAXIMIZED) {
        Trace(u"SIZE_MAXIMIZED");
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, ps);
      // Runs the monitor-size check on every paint.
      EnumDisplayMonitors(dc, nullptr, MonitorEnumProc, 0);
      EndPaint(hwnd, ps);
      return 0;
    }
    case WM_ERASEBKGND:
    case WM_DPICHANGED:
      RestoreAfterResize();
      return 0;
    case WM_MOUSEACTIVATE:
      // A click on the main window while a driver is active takes focus to the main window.
      if (host != nullptr && host->current_driver != nullptr && host->active)
        SetFocus(host->main_window);
      return 0;
    case WM_HOST_INPUT: {
      std::optional<std::string> body;
      {
        std::lock_guard lock(g_shared_mutex);
        // The swap leaves g_input empty, and dispatch runs outside the lock so the reader can
        // store the next body during it.
        body.swap(g_input);
      }
      if (host != nullptr && body) DispatchTabCommand(*body);
      return 0;
    }
    case WM_HOST_EVENT:
      // wp is the event code and lp its value, as SendHostEvent documents.
      if (host != nullptr) SendHostEvent(static_cast<int>(wp), lp);
      return 0;
    case WM_HOST_LOG:
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// If the recovery state cannot be read, recovery is reported as failed; if it was cancelled,
// nothing more is reported. Otherwise the 16 bytes at data are written to a file in the working
// directory. After a successful write it waits g_recovery_delay_ms and reports success; after a
// failed open or write it reports failure.
DWORD RecoveryCallback(void* data) {
  BOOL cancelled = FALSE;
  if (!SUCCEEDED(app::ApplicationRecoveryInProgress(&cancelled))) {
    app::ApplicationRecoveryFinished(FALSE);
    return 0;
  }
  if (cancelled) return 0;
  // O_TRUNC makes each crash replace the file left by the previous one.
  const int fd = ::open("legacytabdriver_crash_data.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool written = false;
  if (fd >= 0) {
    written = write_all(fd, static_cast<const char*>(data), 16);
    ::close(fd);
  }
  if (!written) {
    app::ApplicationRecoveryFinished(FALSE);
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(g_recovery_delay_ms.load()));
  app::ApplicationRecoveryFinished(TRUE);
  return 0;
}

int RunTabDriverHost() {
  // A browser that goes away must not kill the host with a signal.
  std::signal(SIGPIPE, SIG_IGN);
  app::SetErrorMode(app::SEM_FAILCRITICALERRORS | app::SEM_NOGPFAULTERRORBOX);
  app::_set_abort_behavior(0, app::_WRITE_ABORT_MSG);
  // Per-monitor awareness needs the shell-scaling module already loaded.
  if (!app::VerifyVersionAtLeast(6, 0, 0) || app::GetModuleHandleW(u"SHCORE.DLL") == 0)
    app::SetProcessDPIAware();
  app::RegisterApplicationRestart(nullptr, 0);
  app::RegisterApplicationRecoveryCallback(RecoveryCallback, g_recovery_data, 5000, 0);
  g_trace.clear();
  app::CoInitialize(nullptr);

  RegisterClassExW(WNDCLASSEXW{0, MainWindowProc, kWindowClass});
  // The HWND_MESSAGE parent makes this a message-only window, with zero size and no style.
  const HWND main_window =
      CreateWindowExW(0, kWindowClass, kMainWindowName, 0, 0, 0, 0, 0, HWND_MESSAGE);

  auto* host = new TabDriverHost;
  host->main_window = main_window;
  host->scratch_file = std::tmpfile();
  host->scratch_descriptor = host->scratch_file != nullptr ? fileno(host->scratch_file) : -1;
  // Duplicated before the redirection below, so this descriptor keeps the original output channel.
  host->saved_output_descriptor = ::dup(STDOUT_FILENO);
  // Anything else written to descriptor 1, from the start, lands in the
  // scratch file, never on the channel.
  std::fflush(stdout);
  // If tmpfile failed, descriptor 1 is left on the channel.
  if (host->scratch_descriptor >= 0) ::dup2(host->scratch_descriptor, STDOUT_FILENO);
  {
    // The host is published only when fully set up, and before the reader thread starts.
    std::lock_guard lock(g_shared_mutex);
    g_host = host;
  }
  // Detached and never joined; it ends by closing the window or stays parked.
  std::thread(StdinReaderThread).detach();
  SendMessageW(main_window, WM_HOST_LOG, 0, reinterpret_cast<LPARAM>(&g_trace));

  MSG msg;
  int exit_code = 0;
  // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop.
  while (GetMessageW(msg, 0, 0, 0) > 0) {
    bool consumed = false;
    const bool key = msg.message == WM_KEYDOWN || msg.message == WM_KEYUP ||
                     msg.message == WM_SYSKEYDOWN || msg.message == WM_SYSKEYUP;
    // Key messages go to the driver first; a consumed one skips translation and dispatch.
    if (key && Host() != nullptr && Host()->current_driver != nullptr)
      consumed = Host()->current_driver->PreTranslateMessage(msg);
    if (!consumed) {
      TranslateMessage(msg);
      DispatchMessageW(msg);
    }
    // The browser window that held the main window has gone.
    if (g_attached && GetWindowLongPtrW(main_window, GWL_HWNDPARENT) == 0) break;
  }
  // The exit code comes only from WM_QUIT; after the parent-loss break it stays 0.
  if (msg.message == WM_QUIT) exit_code = static_cast<int>(msg.wParam);
  app::CoUninitialize();
  return exit_code;
}

}  // namespace pelora::tab_driver
