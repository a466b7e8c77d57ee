// The source the host sees: every use of the wrapped source happens on the
// capture thread. Start, Pause and Stop are queued without waiting; the
// other calls wait for their result; Type, WindowHandle and Id read what
// the source fixed at construction, on the caller's thread.
#pragma once

#include <memory>

#include "orvo_sdk/desktop_capturer.h"
#include "top/orvo_sdk/src/worker.h"
#include "top/win/desktop_capturer/src/desktop_capture_source_impl.h"
#include "top/win/desktop_capturer/src/post_and_wait.h"

namespace velto {

class DesktopCaptureSourceImplProxy final : public DesktopCapturerSource {
 public:
  // Takes ownership of `source`.
  DesktopCaptureSourceImplProxy(std::shared_ptr<Worker> worker, DesktopCaptureSourceImpl* source);
  // Deletes the source on the capture thread and waits for that.
  ~DesktopCaptureSourceImplProxy() override;

  SourceType Type() override { return type_; }
  const char* Title() override;
  HWND WindowHandle() override { return window_handle_; }
  std::int64_t Id() override { return id_; }
  void SetFrameRate(int fps) override;
  void Start() override;
  void Pause() override;
  void Stop() override;
  void Capture() override;
  void Show(VideoRenderInterface* render) override;
  void Hide(VideoRenderInterface* render) override;
  HBITMAP GetThumbnail(int width, int height) override;

  // Runs f(source) on the capture thread and waits for it.
  template <class F>
  auto Call(F f) {
    auto task = [this, &f] { return f(*source_); };
    return PostAndWait(*worker_->io_context(), task);
  }

 private:
  template <class Operation>
  void PostToSource(Operation operation);

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<Worker> worker_;
  DesktopCaptureSourceImpl* source_;
  // Fixed with the source; kept here so that no call reads the source off
  // the capture thread.
  SourceType type_;
  HWND window_handle_;
  std::int64_t id_;
};

}  // namespace velto
