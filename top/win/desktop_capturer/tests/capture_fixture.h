// Shared pieces of the capture tests: windows with content, monitors, the
// SDK's log, waiting with a deadline, and recording renderers and listeners.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvo_sdk/desktop_capturer.h"
#include "platform/desktop_capture/capture_test_control.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "platform/windows/display.h"
#include "platform/windows/system.h"
#include "platform/windows/windows.h"

namespace velto::testing {

namespace win = pelora::win;

// Default handling only, so destroying test windows posts no quit message.
inline win::LRESULT PlainProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  return win::DefWindowProcW(h, m, w, l);
}

// A visible, titled top-level window of one colour, owned by this thread.
inline win::HWND MakeWindow(const std::u16string& title, win::RECT r, std::uint32_t argb) {
  // The class is registered once per process by the static's initializer.
  static const bool registered = [] {
    win::RegisterClassExW(win::WNDCLASSEXW{0, PlainProc, u"CaptureHost"});
    return true;
  }();
  (void)registered;
  const int w = r.right - r.left, h = r.bottom - r.top;
  const win::HWND hwnd = win::CreateWindowExW(
      0, u"CaptureHost", title, win::WS_POPUP | win::WS_VISIBLE, r.left, r.top, w, h, 0);
  // Fills all w*h pixels with the one colour.
  win::SetWindowContent(hwnd, w, h, std::vector<std::uint32_t>(std::size_t(w) * h, argb));
  return hwnd;
}

// One scripted capture of a frame of w by h.
inline webrtc::test::ScriptedCapture Frame(int w, int h,
                                           std::vector<webrtc::DesktopRect> updated = {},
                                           std::int64_t ms = 0) {
  // With the defaults, no updated regions are listed and the capture time is 0.
  webrtc::test::ScriptedCapture s;
  s.size = webrtc::DesktopSize(w, h);
  s.updated = std::move(updated);
  s.capture_time_ms = ms;
  return s;
}

inline win::DWORD Affinity(win::HWND hwnd) {
  // The starting value shows up when GetWindowDisplayAffinity leaves the output unwritten.
  win::DWORD a = 0xFFFF;
  win::GetWindowDisplayAffinity(hwnd, &a);
  return a;
}

// Everything the SDK logged since the last mova_test_reset.
inline std::string Log() {
  // The first call, with no buffer, returns the length; one extra byte leaves room for a
  // terminator. The result is cut at the first NUL.
  std::string all(mova_test_kesto_log(nullptr, 0) + 1, '\0');
  mova_test_kesto_log(all.data(), all.size());
  all.resize(all.find('\0'));
  return all;
}

inline bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is checked before the deadline on each pass, so a condition already true returns
  // at once. Polling is every millisecond.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Bitmap {
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  // Row-major index with no bounds check.
  std::uint32_t at(int x, int y) const { return px[std::size_t(y) * width + x]; }
};

// Reads and deletes a bitmap.
inline Bitmap TakeBitmap(win::HBITMAP h) {
  Bitmap b;
  win::BITMAP info;
  if (h == 0 || win::GetObjectA(h, sizeof info, &info) == 0) return b;
  b.width = info.bmWidth;
  b.height = info.bmHeight;
  b.px.resize(std::size_t(b.width) * b.height);
  win::GetBitmapBits(h, static_cast<win::LONG>(b.px.size() * 4), b.px.data());
  win::DeleteObject(h);
  return b;
}

class RecordingRender : public VideoRenderInterface {
 public:
  int OnFrame(ref_ptr<BaseVideoFrame> frame) override {
    std::lock_guard lock(m_);
    // A null frame counts as a clear and still replaces last_.
    if (frame) {
      ++frames_;
    } else {
      ++clears_;
    }
    last_ = std::move(frame);
    return 0;
  }
  int frames() {
    std::lock_guard lock(m_);
    return frames_;
  }
  int clears() {
    std::lock_guard lock(m_);
    return clears_;
  }
  ref_ptr<BaseVideoFrame> last() {
    std::lock_guard lock(m_);
    return last_;
  }

 private:
  std::mutex m_;
  int frames_ = 0, clears_ = 0;
  ref_ptr<BaseVideoFrame> last_;
};

struct Delivery {
  std::uint16_t sequence;
  ref_ptr<I420Frame> frame;
  CaptureRect updated;
  int status;
  std::u16string thread;
};

class RecordingListener : public DesktopCapturerInterface::Listener {
 public:
  void OnFrame(std::uint16_t sequence, ref_ptr<I420Frame> frame, const CaptureRect& updated,
               int status) override {
    Delivery d{sequence, std::move(frame), updated, status,
               win::ThreadDescriptionOf(win::GetCurrentThreadId())};
    std::function<void()> hook;
    {
      std::lock_guard lock(m_);
      deliveries_.push_back(std::move(d));
      // The hook is copied under the lock and run after releasing it, so it may call count() or
      // deliveries() without deadlocking.
      hook = hook_;
    }
    if (hook) hook();
  }
  std::vector<Delivery> deliveries() {
    std::lock_guard lock(m_);
    return deliveries_;
  }
  std::size_t count() {
    std::lock_guard lock(m_);
    return deliveries_.size();
  }
  // Needs at least one recorded delivery.
  Delivery last() {
    std::lock_guard lock(m_);
    return deliveries_.back();
  }
  void clear() {
    std::lock_guard lock(m_);
    deliveries_.clear();
  }
  // Runs on the delivering thread after each delivery is recorded.
  void set_hook(std::function<void()> hook) {
    std::lock_guard lock(m_);
    hook_ = std::move(hook);
  }

 private:
  std::mutex m_;
  std::vector<Delivery> deliveries_;
  std::function<void()> hook_;
};

// Each test starts from fresh kit scripts, log and displays, and destroys
// the windows it made.
class CaptureTest : public ::testing::Test {
 protected:
  // Tests start from a fixed OS version and no monitors; a test that needs others sets them
  // itself.
  void SetUp() override {
    webrtc::test::Reset();
    mova_test_reset();
    win::SetOsVersion(10, 0, 19045);
    win::SetMonitors({});
  }
  void TearDown() override {
    // Only windows made through Window() are destroyed; those from MakeWindow directly are not.
    for (auto h : windows_) win::DestroyWindow(h);
    win::SetMonitors({});
  }
  win::HWND Window(const std::u16string& title, win::RECT r, std::uint32_t argb) {
    windows_.push_back(MakeWindow(title, r, argb));
    return windows_.back();
  }
  std::vector<win::HWND> windows_;
};

}  // namespace velto::testing
