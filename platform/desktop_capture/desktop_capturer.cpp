// Screen capturers read a display's surface through GDI; window capturers
// print the window. Both take scripted outcomes first.
#include "platform/desktop_capture/desktop_capturer.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/desktop_capture/capture_test_control.h"
#include "platform/desktop_capture/time_utils.h"
#include "platform/unicode/utf16.h"
#include "platform/windows/windows.h"

namespace webrtc {
namespace {

namespace win = pelora::win;
using test::CapturerKind;
using test::ScriptedCapture;

// All capture state shared by every capturer and the test hooks, guarded by m; both fault arrays
// are indexed through index_of, screen at 0 and window at 1.
struct Control {
  std::mutex m;
  std::map<DesktopCapturer::SourceId, std::deque<ScriptedCapture>> scripts;
  int creation_faults[2] = {0, 0};
  int list_faults[2] = {0, 0};
  test::Record record;
};

Control& control() {
  static Control* c = new Control;  // capture threads may run during teardown
  return *c;
}

int index_of(CapturerKind kind) { return kind == CapturerKind::kScreen ? 0 : 1; }

// Counts one fault down and reports it; a counter of zero or less means no fault. Callers hold the
// lock.
bool take_fault(int& counter) {
  if (counter <= 0) return false;
  --counter;
  return true;
}

// Counts every capture attempt, scripted or not, then pops the oldest script queued for the id, so
// scripts replay in the order they were added.
std::optional<ScriptedCapture> next_script(DesktopCapturer::SourceId id) {
  auto& c = control();
  std::lock_guard lock(c.m);
  ++c.record.captures;
  auto it = c.scripts.find(id);
  if (it == c.scripts.end() || it->second.empty()) return std::nullopt;
  ScriptedCapture s = std::move(it->second.front());
  it->second.pop_front();
  return s;
}

// Each row is written at the frame's stride, which may exceed width * 4; a size with a side of 0
// leaves the loops empty.
std::unique_ptr<DesktopFrame> filled_frame(DesktopSize size, std::uint32_t argb) {
  auto frame = std::make_unique<BasicDesktopFrame>(size);
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(frame->data() + y * frame->stride());
    std::fill(row, row + size.width(), argb);
  }
  return frame;
}

// The bitmap's pixels as a frame; frees the bitmap.
std::unique_ptr<DesktopFrame> take_bitmap(win::HBITMAP bitmap, int width, int height) {
  auto frame = std::make_unique<BasicDesktopFrame>(DesktopSize(width, height));
  // Reading fewer than stride * height bytes gives no frame; the bitmap is freed either way.
  const long bytes = static_cast<long>(frame->stride()) * height;
  const bool read =
      win::GetBitmapBits(bitmap, static_cast<win::LONG>(bytes), frame->data()) == bytes;
  win::DeleteObject(bitmap);
  if (!read) return nullptr;
  return frame;
}

// Draws through `draw` into a fresh width x height bitmap.
template <class Draw>
std::unique_ptr<DesktopFrame> draw_frame(int width, int height, Draw draw) {
  // A side of 0 or less returns before any device context is acquired.
  if (width <= 0 || height <= 0) return nullptr;
  const win::HDC screen = win::GetDC(0);
  const win::HDC memory = win::CreateCompatibleDC(screen);
  const win::HBITMAP bitmap = win::CreateCompatibleBitmap(screen, width, height);
  bool drawn = false;
  if (memory != 0 && bitmap != 0) {
    // The bitmap is selected only while drawing and the previous object restored, so the memory
    // context is deleted with the bitmap no longer selected.
    const win::HGDIOBJ old = win::SelectObject(memory, bitmap);
    drawn = draw(memory);
    win::SelectObject(memory, old);
  }
  win::DeleteDC(memory);
  win::ReleaseDC(0, screen);
  // On failure the bitmap is freed here; on success take_bitmap receives it and frees it after
  // reading.
  if (!drawn) {
    if (bitmap != 0) win::DeleteObject(bitmap);
    return nullptr;
  }
  return take_bitmap(bitmap, width, height);
}

class BaseCapturer : public DesktopCapturer {
 public:
  // Until Start is called CaptureFrame does nothing, not even the start notification.
  void Start(Callback* callback) override { callback_ = callback; }

  // Every requested id is recorded and selected even when it can't be captured; the return value
  // only reports whether it can.
  bool SelectSource(SourceId id) override {
    {
      auto& c = control();
      std::lock_guard lock(c.m);
      c.record.selected.push_back(id);
    }
    selected_ = id;
    return IsCapturable(id);
  }

  // A script with a size reports its own result with a filled frame, or none when no_frame is set;
  // a script without a size but with no_frame gives no frame. Otherwise a real capture runs only
  // when the result is still SUCCESS, so a scripted error without a size reports that error
  // without capturing.
  void CaptureFrame() override {
    if (callback_ == nullptr) return;
    callback_->OnFrameCaptureStart();
    const std::int64_t started = TimeMillis();
    auto script = next_script(selected_);
    Result result = script ? script->result : Result::SUCCESS;
    std::unique_ptr<DesktopFrame> frame;
    if (script && script->size) {
      if (!script->no_frame) frame = filled_frame(*script->size, script->fill);
    } else if (script && script->no_frame) {
    } else if (result == Result::SUCCESS) {
      result = Capture(frame);
    }
    // A frame never travels with a failing result, scripted or real.
    if (result != Result::SUCCESS) frame.reset();
    if (frame) {
      // A positive scripted time wins; otherwise the milliseconds elapsed since the capture began.
      frame->set_capture_time_ms(script && script->capture_time_ms > 0 ? script->capture_time_ms
                                                                       : TimeMillis() - started);
      if (script && !script->updated.empty()) {
        for (const auto& r : script->updated) frame->mutable_updated_region()->AddRect(r);
      } else {
        frame->mutable_updated_region()->AddRect(DesktopRect::MakeSize(frame->size()));
      }
    }
    // Every call after Start ends in exactly one result, with or without a frame.
    callback_->OnCaptureResult(result, std::move(frame));
  }

 protected:
  virtual bool IsCapturable(SourceId id) = 0;
  virtual Result Capture(std::unique_ptr<DesktopFrame>& frame) = 0;

  SourceId selected_ = 0;

 private:
  Callback* callback_ = nullptr;
};

class ScreenCapturer final : public BaseCapturer {
 public:
  // A null list fails without consuming a fault; a consumed fault fails and leaves the list
  // untouched.
  bool GetSourceList(SourceList* sources) override {
    if (sources == nullptr) return false;
    {
      auto& c = control();
      std::lock_guard lock(c.m);
      if (take_fault(c.list_faults[index_of(CapturerKind::kScreen)])) return false;
    }
    sources->clear();
    win::DISPLAY_DEVICEW device;
    // Source ids are display device indices, listed only for devices attached to the desktop, each
    // with an empty title.
    for (win::DWORD i = 0; win::EnumDisplayDevicesW(nullptr, i, &device, 0); ++i)
      if (device.StateFlags & win::DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)
        sources->push_back(Source{static_cast<SourceId>(i), ""});
    return true;
  }

 protected:
  bool IsCapturable(SourceId id) override { return Device(id).has_value(); }

  // A display that is gone is a permanent error; a device context that can't be opened or a copy
  // that fails is temporary. The frame takes the display's current resolution.
  Result Capture(std::unique_ptr<DesktopFrame>& frame) override {
    auto device = Device(selected_);
    if (!device) return Result::ERROR_PERMANENT;
    const win::HDC display = win::CreateDCW(u"DISPLAY", device->DeviceName, nullptr, nullptr);
    if (display == 0) return Result::ERROR_TEMPORARY;
    const int width = win::GetDeviceCaps(display, win::HORZRES);
    const int height = win::GetDeviceCaps(display, win::VERTRES);
    frame = draw_frame(width, height, [&](win::HDC memory) {
      return win::BitBlt(memory, 0, 0, width, height, display, 0, 0, win::SRCCOPY) != 0;
    });
    win::DeleteDC(display);
    return frame ? Result::SUCCESS : Result::ERROR_TEMPORARY;
  }

 private:
  static std::optional<win::DISPLAY_DEVICEW> Device(SourceId id) {
    win::DISPLAY_DEVICEW device;
    // Ids below zero or beyond the DWORD range can't name a display index.
    if (id < 0 || id > 0xFFFFFFFF ||
        !win::EnumDisplayDevicesW(nullptr, static_cast<win::DWORD>(id), &device, 0) ||
        !(device.StateFlags & win::DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
      return std::nullopt;
    return device;
  }
};

class WindowCapturer final : public BaseCapturer {
 public:
  // Lists visible windows that are not tool windows and have a title; each id is the window
  // handle's value and the title is converted to UTF-8 lossily.
  bool GetSourceList(SourceList* sources) override {
    if (sources == nullptr) return false;
    {
      auto& c = control();
      std::lock_guard lock(c.m);
      if (take_fault(c.list_faults[index_of(CapturerKind::kWindow)])) return false;
    }
    sources->clear();
    win::EnumWindows(
        [](win::HWND hwnd, win::LPARAM data) -> win::BOOL {
          auto* list = reinterpret_cast<SourceList*>(data);
          std::u16string title;
          if (!win::IsWindowVisible(hwnd) ||
              (static_cast<win::DWORD>(win::GetWindowLongW(hwnd, win::GWL_EXSTYLE)) &
               win::WS_EX_TOOLWINDOW) ||
              win::GetWindowTextW(hwnd, title) == 0)
            return win::TRUE;
          list->push_back(
              Source{static_cast<SourceId>(hwnd), pelora::unicode::Utf16ToUtf8Lossy(title)});
          return win::TRUE;
        },
        reinterpret_cast<win::LPARAM>(sources));
    return true;
  }

 protected:
  bool IsCapturable(SourceId id) override { return win::IsWindow(static_cast<win::HWND>(id)) != 0; }

  Result Capture(std::unique_ptr<DesktopFrame>& frame) override {
    const auto hwnd = static_cast<win::HWND>(selected_);
    win::RECT rect;
    // A vanished or minimised window gives a temporary error, so a later attempt may still
    // succeed.
    if (!win::IsWindow(hwnd) || win::IsIconic(hwnd) || !win::GetWindowRect(hwnd, rect))
      return Result::ERROR_TEMPORARY;
    frame = draw_frame(rect.right - rect.left, rect.bottom - rect.top, [&](win::HDC memory) {
      return win::PrintWindow(hwnd, memory, win::PW_RENDERFULLCONTENT) != 0;
    });
    if (!frame) return Result::ERROR_TEMPORARY;
    // The frame is placed at the window's screen position.
    frame->set_top_left(DesktopVector(rect.left, rect.top));
    return Result::SUCCESS;
  }
};

// A pending creation fault consumes one count and returns null without recording; otherwise the
// count and last options for that kind are recorded.
template <class Capturer>
std::unique_ptr<DesktopCapturer> make(CapturerKind kind, const DesktopCaptureOptions& options) {
  auto& c = control();
  std::lock_guard lock(c.m);
  if (take_fault(c.creation_faults[index_of(kind)])) return nullptr;
  if (kind == CapturerKind::kScreen) {
    ++c.record.screen_capturers_made;
    c.record.last_screen_options = options;
  } else {
    ++c.record.window_capturers_made;
    c.record.last_window_options = options;
  }
  return std::make_unique<Capturer>();
}

}  // namespace

std::unique_ptr<DesktopCapturer> DesktopCapturer::CreateScreenCapturer(
    const DesktopCaptureOptions& options) {
  return make<ScreenCapturer>(CapturerKind::kScreen, options);
}

std::unique_ptr<DesktopCapturer> DesktopCapturer::CreateWindowCapturer(
    const DesktopCaptureOptions& options) {
  return make<WindowCapturer>(CapturerKind::kWindow, options);
}

DxgiDuplicatorController* DxgiDuplicatorController::Instance() {
  // Created once and never destroyed; Reset below only counts its calls.
  static DxgiDuplicatorController* instance = new DxgiDuplicatorController;
  return instance;
}

void DxgiDuplicatorController::Reset() {
  auto& c = control();
  std::lock_guard lock(c.m);
  ++c.record.dxgi_resets;
}

namespace test {

// Appends, so several scripts for one id play back in order.
void ScriptCapture(DesktopCapturer::SourceId id, const ScriptedCapture& capture) {
  auto& c = control();
  std::lock_guard lock(c.m);
  c.scripts[id].push_back(capture);
}

// Replaces any pending count rather than adding to it.
void FailCapturerCreation(CapturerKind kind, int times) {
  auto& c = control();
  std::lock_guard lock(c.m);
  c.creation_faults[index_of(kind)] = times;
}

void FailSourceList(CapturerKind kind, int times) {
  auto& c = control();
  std::lock_guard lock(c.m);
  c.list_faults[index_of(kind)] = times;
}

// Returns a copy, so later captures don't change what the caller holds.
Record Recorded() {
  auto& c = control();
  std::lock_guard lock(c.m);
  return c.record;
}

void Reset() {
  auto& c = control();
  std::lock_guard lock(c.m);
  c.scripts.clear();
  c.creation_faults[0] = c.creation_faults[1] = 0;
  c.list_faults[0] = c.list_faults[1] = 0;
  c.record = {};
}

}  // namespace test
}  // namespace webrtc
