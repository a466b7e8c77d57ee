// Test control of the capture kit: scripted capture results, refused
// capturers and source lists, and what the kit was asked. Only tests
// include this header.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/desktop_capture/desktop_capturer.h"
#include "platform/desktop_capture/desktop_geometry.h"

namespace webrtc::test {

enum class CapturerKind { kScreen, kWindow };

// One scripted outcome of CaptureFrame. Without a size the capturer
// captures for real and reports `result`; with a size it hands over a
// frame of that size filled with `fill` (a size with a side of 0 is an
// unusable frame), or no frame when `no_frame` is set.
struct ScriptedCapture {
  DesktopCapturer::Result result = DesktopCapturer::Result::SUCCESS;
  std::optional<DesktopSize> size;
  std::uint32_t fill = 0xFF808080u;
  bool no_frame = false;
  std::int64_t capture_time_ms = 0;
  std::vector<DesktopRect> updated;  // empty: the whole frame
};

// Queued per source id; each CaptureFrame of a capturer with that source
// selected takes the first entry left.
void ScriptCapture(DesktopCapturer::SourceId id, const ScriptedCapture& capture);
// The next `times` creations of that kind give null.
void FailCapturerCreation(CapturerKind kind, int times);
// The next `times` GetSourceList calls of that kind fail.
void FailSourceList(CapturerKind kind, int times);

struct Record {
  int screen_capturers_made = 0;
  int window_capturers_made = 0;
  int captures = 0;
  int dxgi_resets = 0;
  std::optional<DesktopCaptureOptions> last_screen_options;
  std::optional<DesktopCaptureOptions> last_window_options;
  std::vector<DesktopCapturer::SourceId> selected;
};
Record Recorded();

// Forgets scripts, faults and records.
void Reset();

}  // namespace webrtc::test
