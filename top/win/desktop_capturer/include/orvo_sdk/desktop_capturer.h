// Screens and windows the host can preview and share.
//
// DesktopCapturerCollection::Make lists every capturable screen and window
// as a DesktopCapturerSource; the host selects one and hands the
// collection's Capturer() to whoever shares the screen. Sources may be
// called from any thread: their work runs on the capture thread
// "desktop_capturer", where their frames reach the renderers shown on them
// and the Capturer()'s listener.
#pragma once

#include <cstdint>

#include "orvo_sdk/video_frame.h"
#include "platform/mova_rtc/velto_ref_count.h"
#include "platform/mova_rtc/velto_ref_ptr.h"
#include "platform/windows/display.h"
#include "platform/windows/types.h"

namespace velto {

using HWND = pelora::win::HWND;
using HBITMAP = pelora::win::HBITMAP;

class DesktopCapturerSource : public RefCountInterface {
 public:
  enum SourceType { Window = 0, Screen = 1 };

  ~DesktopCapturerSource() override;
  virtual SourceType Type() = 0;
  // UTF-8, valid while the source lives.
  virtual const char* Title() = 0;
  // Null for a screen.
  virtual HWND WindowHandle() = 0;
  virtual std::int64_t Id() = 0;
  // Takes effect at the next tick; a rate of 0 or less counts as 1.
  virtual void SetFrameRate(int fps) = 0;
  virtual void Start() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  // One frame now, whatever the state.
  virtual void Capture() = 0;
  virtual void Show(VideoRenderInterface* render) = 0;
  // Also sends the renderer a null frame, so that it clears.
  virtual void Hide(VideoRenderInterface* render) = 0;
  // The caller owns the bitmap; null on failure.
  virtual HBITMAP GetThumbnail(int width, int height) = 0;

 protected:
  DesktopCapturerSource();
};

class DesktopCapturerCollection : public RefCountInterface {
 public:
  // Null when COM cannot be initialised on the calling thread.
  static ref_ptr<DesktopCapturerCollection> Make();

  // The frames of the selected source.
  virtual ref_ptr<DesktopCapturerInterface> Capturer() = 0;
  virtual ref_ptr<DesktopCapturerSource> SelectedSource() = 0;
  // Sources of this collection only; others and null are ignored.
  virtual void Select(DesktopCapturerSource* source) = 0;
  virtual void Refresh() = 0;
  // Screens first, then windows.
  virtual std::uint32_t Count() = 0;
  virtual ref_ptr<DesktopCapturerSource> Get(std::uint32_t index) = 0;
  // The host's windows, hidden from screen captures while any runs.
  virtual void AddExcludeWindows(HWND* windows, std::uint32_t count) = 0;
  virtual void RemoveExcludeWindows(HWND* windows, std::uint32_t count) = 0;

 protected:
  DesktopCapturerCollection();
  ~DesktopCapturerCollection() override;
};

// Interfaces for hosts that put their own stages between a producer and its
// consumer; the SDK neither implements nor calls them.
class DesktopCapturerFilter : public DesktopCapturerInterface {
 public:
  DesktopCapturerFilter();
  ~DesktopCapturerFilter() override;
  virtual void SetSource(DesktopCapturerInterface* source) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() = 0;
  virtual void Reset() = 0;
};

class VideoCapturerInterface : public RefCountInterface {
 public:
  virtual void SetSink(VideoRenderInterface* sink) = 0;

 protected:
  VideoCapturerInterface();
  ~VideoCapturerInterface() override;
};

class VideoCapturerFilter : public VideoCapturerInterface {
 public:
  VideoCapturerFilter();
  ~VideoCapturerFilter() override;
  virtual void SetSource(VideoCapturerInterface* source) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() = 0;
  virtual void Reset() = 0;
};

}  // namespace velto
