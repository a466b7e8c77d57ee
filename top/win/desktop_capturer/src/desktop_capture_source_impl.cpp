/*
 * Runs one screen or window on the capture thread. A self-rearming timer drives the kit capturer,
 * and its results arrive in OnCaptureResult. That method converts each frame to I420, hands the
 * latest one to every shown renderer, and reports it to the listener with a sequence number,
 * changed area and status. Start, Pause and Stop move the source between stopped, running and
 * paused; for a screen, starting and stopping also switch window exclusion on and off.
 */
#include "top/win/desktop_capturer/src/desktop_capture_source_impl.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/desktop_capture/time_utils.h"
#include "platform/windows/windows.h"
#include "top/orvo_sdk/src/log.h"
#include "top/orvo_sdk/src/video_frame_impl.h"

namespace velto {
namespace {

constexpr const char* kDesktopCaptureSourceImplLog = "top/win/desktop_capturer/src/desktop_capture_source_impl";
using Result = webrtc::DesktopCapturer::Result;

// The kit frame's changed area in pixels of the converted frame.
CaptureRect ScaledUpdate(const webrtc::DesktopFrame& frame, const I420Frame& converted) {
  // Takes the bounding box of all changed rectangles; with none, the box stays 0,0,0,0 and the
  // result is an empty rect. Both axes scale by the width ratio s: a 1920-wide frame converted to
  // 960 gives s = 0.5, so a box from x 100 to 300 becomes x 50, width 100.
  const auto& rects = frame.updated_region().rects();
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  if (!rects.empty()) {
    left = top = INT_MAX;
    right = bottom = INT_MIN;
    for (const auto& r : rects) {
      left = std::min<std::int64_t>(left, r.left());
      top = std::min<std::int64_t>(top, r.top());
      right = std::max<std::int64_t>(right, r.right());
      bottom = std::max<std::int64_t>(bottom, r.bottom());
    }
  }
  const std::int64_t w = converted.Width(), h = converted.Height();
  const double s = static_cast<double>(w) / frame.size().width();
  auto scaled = [s](std::int64_t v) { return static_cast<std::int64_t>(std::trunc(v * s)); };
  // Clamped so the rect stays inside the converted frame.
  const std::int64_t x = std::min(w, scaled(left));
  const std::int64_t y = std::min(h, scaled(top));
  return CaptureRect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                     static_cast<std::int32_t>(std::min(w - x, scaled(right - left))),
                     static_cast<std::int32_t>(std::min(h - y, scaled(bottom - top)))};
}

}  // namespace

DesktopCapturerSource::DesktopCapturerSource() = default;
DesktopCapturerSource::~DesktopCapturerSource() = default;

DesktopCaptureSourceImpl::DesktopCaptureSourceImpl(
    std::shared_ptr<boost::asio::io_context> io_context,
    const webrtc::DesktopCaptureOptions& options, const webrtc::DesktopCapturer::Source& source,
    bool is_screen, std::shared_ptr<ExcludeWindow> exclusion)
    : id_(source.id),
      is_screen_(is_screen),
      io_context_(std::move(io_context)),
      timer_(*io_context_),
      exclusion_(std::move(exclusion)),
      options_(options),
      title_(source.title),
      thumbnails_(std::make_unique<ThumbnailManager>()) {
  if (is_screen_ && title_.empty()) title_ = "screen " + std::to_string(id_);
  timer_.timeout.connect(this, [this] { OnTimer(); });
}

DesktopCaptureSourceImpl::~DesktopCaptureSourceImpl() {
  if (state_ != kStopped) Stop();
  timer_.timeout.disconnect_all();
  frame_signal_.disconnect_all();
  listener_ = nullptr;
  capturer_.reset();
  thumbnails_.reset();
  last_frame_ = nullptr;
}

void DesktopCaptureSourceImpl::SetFrameRate(int fps) {
  // The period is 1000 / rate: a rate of 0 or less would divide by zero.
  frame_rate_ = std::max(fps, 1);
}

webrtc::DesktopCapturer* DesktopCaptureSourceImpl::GetCapturer() {
  // Made on first use and kept; on failure null is returned and the next call tries again. Start
  // makes this object the callback that receives results.
  if (capturer_) return capturer_.get();
  capturer_ = is_screen_ ? webrtc::DesktopCapturer::CreateScreenCapturer(options_)
                         : webrtc::DesktopCapturer::CreateWindowCapturer(options_);
  if (!capturer_) return nullptr;
  capturer_->Start(this);
  capturer_->SelectSource(id_);
  return capturer_.get();
}

void DesktopCaptureSourceImpl::OnTimer() {
  if (state_ == kStopped) return;
  // Rearms before capturing, so each tick schedules the next: at the default 5 fps the period is
  // 200 ms, and at 3 fps integer division gives 333 ms.
  timer_.Start(PeriodMs());
  // A paused source keeps ticking and reports a temporary error: renderers get the last frame
  // again and the listener gets status 1.
  if (state_ == kPaused) {
    OnCaptureResult(Result::ERROR_TEMPORARY, nullptr);
    return;
  }
  if (auto* capturer = GetCapturer()) capturer->CaptureFrame();
}

void DesktopCaptureSourceImpl::Start() {
  // From pause only the state flips, as the timer kept running; from stopped, the first tick runs
  // at once and arms the timer.
  if (state_ == kPaused) {
    state_ = kRunning;
    return;
  }
  if (state_ == kRunning) return;
  state_ = kRunning;
  if (is_screen_) exclusion_->Enable(true);
  OnTimer();
}

void DesktopCaptureSourceImpl::Pause() {
  if (state_ == kRunning) state_ = kPaused;
}

void DesktopCaptureSourceImpl::Stop() {
  if (state_ == kStopped) return;
  state_ = kStopped;
  timer_.Cancel();
  if (is_screen_) exclusion_->Enable(false);
}

void DesktopCaptureSourceImpl::Capture() {
  if (is_screen_) exclusion_->Enable(true);
  if (auto* capturer = GetCapturer()) capturer->CaptureFrame();
  if (is_screen_) exclusion_->Enable(false);
}

void DesktopCaptureSourceImpl::OnCaptureResult(Result result,
                                               std::unique_ptr<webrtc::DesktopFrame> frame) {
  // A permanent error, or a temporary one on a window whose handle is no longer a window, ends the
  // source: the listener gets status 2 with no frame.
  if (result == Result::ERROR_PERMANENT ||
      (result == Result::ERROR_TEMPORARY && !is_screen_ &&
       !pelora::win::IsWindow(static_cast<pelora::win::HWND>(id_)))) {
    Stop();
    if (listener_ != nullptr) listener_->OnFrame(0, nullptr, CaptureRect{}, 2);
    return;
  }
  const std::int64_t now = webrtc::TimeMillis();
  // The frame's timestamp: now minus the frame's capture_time_ms, or just now when there is no
  // frame.
  const std::int64_t capture_start = frame ? now - frame->capture_time_ms() : now;

  int status = 0;
  // Status 1 covers failed captures, empty frames and failed conversions; in each case last_frame_
  // keeps the previous good frame.
  if (result != Result::SUCCESS || !frame) {
    frame.reset();
    status = 1;
  } else if (frame->size().width() == 0 || frame->size().height() == 0) {
    orvo_sdk::log::WriteText(orvo_sdk::log::kError, {kDesktopCaptureSourceImplLog, __LINE__, "OnCaptureResult"},
                             "Invalid DesktopFrame");
    frame.reset();
    status = 1;
  } else {
    auto converted = I420FrameImpl::FromDesktopFrame(*frame);
    if (!converted) {
      orvo_sdk::log::WriteText(orvo_sdk::log::kError, {kDesktopCaptureSourceImplLog, __LINE__, "OnCaptureResult"},
                               "Failed to make I420FrameImpl from VideoFrame");
      status = 1;
    } else {
      // Stamped before anyone sees it: renderers may read the frame on
      // other threads, and frames do not change once shared.
      static_cast<I420FrameImpl*>(converted.get())->SetTimestamp(capture_start);
      last_frame_ = std::move(converted);
    }
  }

  // Renderers get last_frame_ whatever the status; before the first good frame nothing is sent.
  if (!frame_signal_.empty() && last_frame_) frame_signal_.emit(last_frame_);
  if (listener_ == nullptr) return;
  // Status 0 means frame and last_frame_ hold the fresh frame; the sequence counts only such
  // frames and, being 16-bit, wraps from 65535 to 0. Failures report sequence 0 and an empty rect.
  if (status == 0) {
    const CaptureRect updated = ScaledUpdate(*frame, *last_frame_);
    listener_->OnFrame(sequence_, last_frame_, updated, 0);
    ++sequence_;
  } else {
    listener_->OnFrame(0, last_frame_, CaptureRect{}, 1);
  }
}

void DesktopCaptureSourceImpl::Show(VideoRenderInterface* render) {
  // Null and already shown renderers are ignored; the connection holds a reference, so a renderer
  // stays alive while it is shown.
  if (render == nullptr || frame_signal_.connected(render)) return;
  frame_signal_.connect(render,
                        [held = ref_ptr<VideoRenderInterface>(render)](ref_ptr<I420Frame> frame) {
                          held->OnFrame(ref_ptr<BaseVideoFrame>(std::move(frame)));
                        });
}

void DesktopCaptureSourceImpl::Hide(VideoRenderInterface* render) {
  // A renderer that was not shown still gets the clearing null frame.
  frame_signal_.disconnect(render);
  if (render != nullptr) render->OnFrame(nullptr);
}

HBITMAP DesktopCaptureSourceImpl::GetThumbnail(int width, int height) {
  return is_screen_ ? thumbnails_->GetThumbnailBitmapForScreen(id_, width, height)
                    : thumbnails_->GetThumbnailBitmapForWindow(WindowHandle(), width, height);
}

void DesktopCaptureSourceImpl::RefreshThumbnailWindowLocation() {
  if (!is_screen_) thumbnails_->RefreshRenderWindowLocation();
}

}  // namespace velto
