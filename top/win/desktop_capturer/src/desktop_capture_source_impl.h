// One screen or top-level window that the host can preview and share. It
// paces the kit's capturer with a timer on the capture thread, converts
// each frame to I420 and hands it to the renderers shown on it and to one
// listener. Used on the capture thread only (through its proxy).
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "orvo_sdk/desktop_capturer.h"
#include "platform/desktop_capture/desktop_capturer.h"
#include "top/orvo_sdk/src/zutil/signal.h"
#include "top/win/desktop_capturer/src/exclude_window.h"
#include "top/win/desktop_capturer/src/steady_timer.h"
#include "top/win/desktop_capturer/src/thumbnail_manager.h"

namespace velto {

class DesktopCaptureSourceImpl final : public DesktopCapturerSource,
                                       public webrtc::DesktopCapturer::Callback {
 public:
  DesktopCaptureSourceImpl(std::shared_ptr<boost::asio::io_context> io_context,
                           const webrtc::DesktopCaptureOptions& options,
                           const webrtc::DesktopCapturer::Source& source, bool is_screen,
                           std::shared_ptr<ExcludeWindow> exclusion);
  ~DesktopCaptureSourceImpl() override;

  SourceType Type() override { return is_screen_ ? Screen : Window; }
  const char* Title() override { return title_.c_str(); }
  HWND WindowHandle() override { return is_screen_ ? 0 : static_cast<HWND>(id_); }
  std::int64_t Id() override { return id_; }
  void SetFrameRate(int fps) override;
  void Start() override;
  void Pause() override;
  void Stop() override;
  void Capture() override;
  void Show(VideoRenderInterface* render) override;
  void Hide(VideoRenderInterface* render) override;
  HBITMAP GetThumbnail(int width, int height) override;

  void SetListener(DesktopCapturerInterface::Listener* listener) { listener_ = listener; }
  // Moves the thumbnail window back beyond the rightmost monitor.
  void RefreshThumbnailWindowLocation();

  void OnCaptureResult(webrtc::DesktopCapturer::Result result,
                       std::unique_ptr<webrtc::DesktopFrame> frame) override;

  int frame_rate() const { return frame_rate_; }
  int state() const { return state_; }

 private:
  enum State { kStopped = 0, kRunning = 1, kPaused = 2 };

  webrtc::DesktopCapturer* GetCapturer();
  void OnTimer();
  int PeriodMs() const { return 1000 / frame_rate_; }

  std::int64_t id_;
  bool is_screen_;
  std::shared_ptr<boost::asio::io_context> io_context_;
  SteadyTimer timer_;
  int frame_rate_ = 5;
  int state_ = kStopped;
  std::shared_ptr<ExcludeWindow> exclusion_;
  std::shared_ptr<webrtc::DesktopCapturer> capturer_;
  webrtc::DesktopCaptureOptions options_;
  std::string title_;
  DesktopCapturerInterface::Listener* listener_ = nullptr;
  zutil::signal<ref_ptr<I420Frame>> frame_signal_;
  std::uint16_t sequence_ = 0;
  ref_ptr<I420Frame> last_frame_;
  std::unique_ptr<ThumbnailManager> thumbnails_;
};

}  // namespace velto
