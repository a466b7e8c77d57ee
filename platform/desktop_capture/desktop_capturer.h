// The kit's screen and window capturers over the window facility.
//
// A screen source's id is the index that EnumDisplayDevicesW gives its
// display; a window source's id is its window handle. CaptureFrame hands its
// result to the callback once, on the calling thread, before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop_capture/desktop_frame.h"

namespace webrtc {

class DesktopCaptureOptions {
 public:
  static DesktopCaptureOptions CreateDefault() { return {}; }

  // DXGI duplication for screens (and DirectX paths generally).
  bool allow_directx_capturer() const { return allow_directx_capturer_; }
  void set_allow_directx_capturer(bool allow) { allow_directx_capturer_ = allow; }
  // Windows Graphics Capture.
  bool allow_wgc_capturer() const { return allow_wgc_capturer_; }
  void set_allow_wgc_capturer(bool allow) { allow_wgc_capturer_ = allow; }
  // The cursor drawn into the frames rather than reported beside them.
  bool prefer_cursor_embedded() const { return prefer_cursor_embedded_; }
  void set_prefer_cursor_embedded(bool prefer) { prefer_cursor_embedded_ = prefer; }
  // The yellow border the system draws around a window being captured.
  bool wgc_require_border() const { return wgc_require_border_; }
  void set_wgc_require_border(bool require) { wgc_require_border_ = require; }

 private:
  bool allow_directx_capturer_ = false;
  bool allow_wgc_capturer_ = false;
  bool prefer_cursor_embedded_ = false;
  bool wgc_require_border_ = true;
};

class DesktopCapturer {
 public:
  enum class Result { SUCCESS = 0, ERROR_TEMPORARY = 1, ERROR_PERMANENT = 2 };
  using SourceId = std::int64_t;

  struct Source {
    SourceId id = 0;
    std::string title;  // UTF-8
  };
  using SourceList = std::vector<Source>;

  class Callback {
   public:
    virtual void OnFrameCaptureStart() {}
    // The frame (null on errors) is the callback's from here on.
    virtual void OnCaptureResult(Result result, std::unique_ptr<DesktopFrame> frame) = 0;

   protected:
    virtual ~Callback() = default;
  };

  virtual ~DesktopCapturer() = default;
  virtual void Start(Callback* callback) = 0;
  virtual void CaptureFrame() = 0;
  virtual bool GetSourceList(SourceList* sources) = 0;
  virtual bool SelectSource(SourceId id) = 0;

  // Null when the kit cannot make one.
  static std::unique_ptr<DesktopCapturer> CreateScreenCapturer(
      const DesktopCaptureOptions& options);
  static std::unique_ptr<DesktopCapturer> CreateWindowCapturer(
      const DesktopCaptureOptions& options);
};

// The process's DXGI duplicators; a reset rebuilds them at the next capture.
class DxgiDuplicatorController {
 public:
  static DxgiDuplicatorController* Instance();
  void Reset();

 private:
  DxgiDuplicatorController() = default;
};

}  // namespace webrtc
