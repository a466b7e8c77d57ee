/*
 * Wraps one DesktopCaptureSourceImpl so that every use of it runs on the capture worker's loop.
 * Call posts a task and waits for its result, while PostToSource queues a task and returns at
 * once. The shared alive flag outlives the proxy, so queued tasks that run after the source is
 * deleted do nothing.
 */
#include "top/win/desktop_capturer/src/desktop_capture_source_impl_proxy.h"

#include <boost/asio/post.hpp>

namespace velto {

DesktopCaptureSourceImplProxy::DesktopCaptureSourceImplProxy(std::shared_ptr<Worker> worker,
                                                             DesktopCaptureSourceImpl* source)
    : worker_(std::move(worker)),
      source_(source),
      type_(source->Type()),
      window_handle_(source->WindowHandle()),
      id_(source->Id()) {}

DesktopCaptureSourceImplProxy::~DesktopCaptureSourceImplProxy() {
  // The source is deleted and alive is cleared in the same task, so every PostToSource task queued
  // behind it skips.
  auto destroy = [this, alive = alive_] {
    *alive = false;
    delete source_;
    source_ = nullptr;
  };
  try {
    PostAndWait(*worker_->io_context(), destroy);
  } catch (...) {
    // The task never ran (the loop is gone with it): no capture thread will
    // touch the source again, so it is released here.
    if (source_ != nullptr) destroy();
  }
  worker_.reset();
  alive_.reset();
}

// The pointer aims into the source's own title and stays valid while the source lives.
const char* DesktopCaptureSourceImplProxy::Title() {
  return Call([](DesktopCaptureSourceImpl& s) { return s.Title(); });
}

void DesktopCaptureSourceImplProxy::SetFrameRate(int fps) {
  Call([fps](DesktopCaptureSourceImpl& s) { s.SetFrameRate(fps); });
}

template <class Operation>
void DesktopCaptureSourceImplProxy::PostToSource(Operation operation) {
  boost::asio::post(*worker_->io_context(), [alive = alive_, self = this, operation] {
    // alive is read first, so self is never touched once the proxy's destructor has run.
    if (*alive && self->source_ != nullptr) operation(*self->source_);
  });
}

void DesktopCaptureSourceImplProxy::Start() {
  PostToSource([](DesktopCaptureSourceImpl& s) { s.Start(); });
}

void DesktopCaptureSourceImplProxy::Pause() {
  PostToSource([](DesktopCaptureSourceImpl& s) { s.Pause(); });
}

void DesktopCaptureSourceImplProxy::Stop() {
  PostToSource([](DesktopCaptureSourceImpl& s) { s.Stop(); });
}

void DesktopCaptureSourceImplProxy::Capture() {
  Call([](DesktopCaptureSourceImpl& s) { s.Capture(); });
}

void DesktopCaptureSourceImplProxy::Show(VideoRenderInterface* render) {
  Call([render](DesktopCaptureSourceImpl& s) { s.Show(render); });
}

void DesktopCaptureSourceImplProxy::Hide(VideoRenderInterface* render) {
  // Hide waits, so once it returns the renderer is disconnected and has been sent its null frame.
  Call([render](DesktopCaptureSourceImpl& s) { s.Hide(render); });
}

HBITMAP DesktopCaptureSourceImplProxy::GetThumbnail(int width, int height) {
  return Call(
      [width, height](DesktopCaptureSourceImpl& s) { return s.GetThumbnail(width, height); });
}

}  // namespace velto
