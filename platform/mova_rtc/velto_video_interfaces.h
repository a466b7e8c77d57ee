// The frame sink and frame producer interfaces shared by capture, rendering
// and the media library's connections.
#pragma once

#include <cstdint>

#include "platform/mova_rtc/velto_video_frame.h"

namespace velto {

// A rectangle in pixels of the frame passed with it.
struct CaptureRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class VideoRenderInterface : public RefCountInterface {
 public:
  // A null frame asks the renderer to clear. May be called from any thread.
  virtual int OnFrame(ref_ptr<BaseVideoFrame> frame) = 0;

 protected:
  VideoRenderInterface() = default;
  ~VideoRenderInterface() override = default;
};

class DesktopCapturerInterface : public RefCountInterface {
 public:
  // The destructor comes first: hosts built against the interface find
  // OnFrame in the slot after it.
  class Listener {
   protected:
    Listener() = default;
    virtual ~Listener() = default;

   public:
    // status 0: a new frame, `sequence` counts them; 1: no new frame, `frame`
    // is the last good one (may be null); 2: the capture has ended, no frame.
    virtual void OnFrame(uint16_t sequence, ref_ptr<I420Frame> frame, const CaptureRect& updated,
                         int status) = 0;
  };

  // Null removes the listener; after the call returns it is not called again.
  virtual void SetListener(Listener* listener) = 0;

 protected:
  DesktopCapturerInterface() = default;
  ~DesktopCapturerInterface() override = default;
};

}  // namespace velto
