/*
 * Builds and keeps one window's flip-model swap chain, and routes the host's frames through a
 * shared proxy to the window's current D3dVideoRender. Make reads the window's size and calls
 * Reset. Reset drops any old render, then creates a two-buffer swap chain, a view of back buffer 0
 * and a new render, and installs that render in the proxy. The proxy and the host handles outlive
 * such resets. On the render thread, Render applies a size recorded by SetSize and presents
 * through the proxy. It releases the device when presenting reports a lost device, which leaves
 * HasDevice false until a Reset succeeds. The proxy's mutex serializes the frame-delivering thread
 * and the render thread on the render.
 */
#include "top/win/renderer/d3d11/src/d3d_render_resource.h"

#include <cstdlib>

#include "platform/windows/windows.h"
#include "top/win/renderer/d3d11/src/render_log.h"

namespace velto {
namespace {

constexpr const char* kLogFile = "top/win/renderer/d3d11/src/d3d_render_resource";

}  // namespace

void VideoRenderInternalProxy::SetRender(ref_ptr<D3dVideoRender> render) {
  // The old render is moved into this local so its reference is dropped at the end of the
  // function, after the lock is released, and not while the other thread waits on the mutex.
  ref_ptr<D3dVideoRender> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(render_, std::move(render));
  }
}

int VideoRenderInternalProxy::OnFrame(ref_ptr<BaseVideoFrame> frame) {
  std::lock_guard lock(mutex_);
  // With no render installed, as between a lost device and a successful Reset, frames are refused
  // with 2, a value D3dVideoRender::OnFrame itself does not return.
  return render_ ? render_->OnFrame(std::move(frame)) : 2;
}

void VideoRenderInternalProxy::SetMirror(bool mirror) {
  std::lock_guard lock(mutex_);
  if (render_) render_->SetMirror(mirror);
}

bool VideoRenderInternalProxy::HasPendingWork() {
  std::lock_guard lock(mutex_);
  return render_ && render_->HasPendingWork();
}

bool VideoRenderInternalProxy::HasRender() {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(render_);
}

HRESULT VideoRenderInternalProxy::Present(ID3D11DeviceContext4* context,
                                          IDXGISwapChain1* swap_chain, bool forced) {
  std::lock_guard lock(mutex_);
  return render_ ? render_->ExecuteCommandList(context, swap_chain, forced) : pelora::win::S_OK;
}

void VideoRenderInternalProxy::ReleaseTarget() {
  std::lock_guard lock(mutex_);
  if (render_) render_->ReleaseTarget();
}

void VideoRenderInternalProxy::UpdateRenderTarget(ID3D11RenderTargetView* view, std::uint32_t width,
                                                  std::uint32_t height) {
  std::lock_guard lock(mutex_);
  if (render_) render_->UpdateRenderTarget(view, width, height);
}

VideoRenderImpl::VideoRenderImpl(std::shared_ptr<VideoRenderInternalProxy> proxy)
    : proxy_(std::move(proxy)) {
  // Each live host handle is counted on the shared proxy, and the destructor takes it off again.
  proxy_->handle_count().fetch_add(1);
}

VideoRenderImpl::~VideoRenderImpl() { proxy_->handle_count().fetch_sub(1); }

int VideoRenderImpl::OnFrame(ref_ptr<BaseVideoFrame> frame) {
  return proxy_ ? proxy_->OnFrame(std::move(frame)) : 2;
}

void VideoRenderImpl::SetMirror(bool mirror) {
  if (proxy_) proxy_->SetMirror(mirror);
}

std::shared_ptr<RenderResource> RenderResource::Make(HWND hwnd, const DeviceObjects& objects,
                                                     std::error_code& error) {
  // The device and the factory must both be set and the window must still exist; the other
  // DeviceObjects are passed on unchecked.
  if (objects.device == nullptr || objects.factory == nullptr || !pelora::win::IsWindow(hwnd)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  pelora::win::RECT rect;
  if (!pelora::win::GetWindowRect(hwnd, rect)) {
    error = std::make_error_code(std::errc::operation_not_supported);
    return nullptr;
  }
  auto resource = std::make_shared<RenderResource>();
  resource->hwnd_ = hwnd;
  resource->proxy_ = std::make_shared<VideoRenderInternalProxy>();
  // Example: a window rect from left 100 to right 740 gives a width of 640. Setting the swap chain
  // size to the same values means the first Render finds nothing to resize.
  resource->width_ = std::abs(rect.right - rect.left);
  resource->height_ = std::abs(rect.bottom - rect.top);
  resource->swap_chain_width_ = resource->width_;
  resource->swap_chain_height_ = resource->height_;
  // Reset reports its failure through error, and the half-built resource is then discarded instead
  // of returned.
  resource->Reset(objects, error);
  if (error) {
    RENDER_LOG(kError, "RenderResource::Make failed: {}", error);
    return nullptr;
  }
  return resource;
}

void RenderResource::Reset(const DeviceObjects& objects, std::error_code& error) {
  // Everything from the previous device is dropped first, so on any failure below HasDevice stays
  // false and the proxy has no render.
  device_.reset();
  swap_chain_.reset();
  proxy_->SetRender(nullptr);

  DXGI_SWAP_CHAIN_DESC1 desc;
  // The chain is created at the size last applied to it, not at a newer size from SetSize; any
  // difference is resized by a later Render.
  desc.Width = static_cast<UINT>(swap_chain_width_);
  desc.Height = static_cast<UINT>(swap_chain_height_);
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.Stereo = pelora::win::FALSE;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // Two buffers with DXGI_SWAP_EFFECT_FLIP_DISCARD is the flip model, which needs at least two
  // buffers and single sampling.
  desc.BufferCount = 2;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  desc.Flags = 0;
  DXGI_SWAP_CHAIN_FULLSCREEN_DESC fullscreen;
  fullscreen.Windowed = pelora::win::TRUE;

  // fail stores the HRESULT as a D3D error code and logs it, so every early return below leaves
  // error set.
  auto fail = [&](HRESULT hr) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
  };
  ComPtr<IDXGISwapChain1> swap_chain;
  if (HRESULT hr = objects.factory->CreateSwapChainForHwnd(objects.device, hwnd_, &desc,
                                                           &fullscreen, nullptr, swap_chain.put());
      pelora::win::FAILED(hr))
    return fail(hr);
  ComPtr<ID3D11Texture2D> back;
  if (HRESULT hr = swap_chain->GetBuffer(0, ID3D11Texture2D::kIid, back.put_void());
      pelora::win::FAILED(hr))
    return fail(hr);
  ComPtr<ID3D11RenderTargetView> view;
  if (HRESULT hr = objects.device->CreateRenderTargetView(back.get(), nullptr, view.put());
      pelora::win::FAILED(hr))
    return fail(hr);
  auto render = D3dVideoRender::Make(
      objects.device, objects.blend, objects.vertices, objects.sampler, objects.shaders, view.get(),
      static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_), error);
  // A null render without an error code still counts as a failure, and is reported as
  // not_enough_memory.
  if (error || !render) {
    if (!error) error = std::make_error_code(std::errc::not_enough_memory);
    RENDER_LOG(kError, "D3dVideoRender::Make failed: {}", error);
    return;
  }
  // The device and swap chain are stored only after every step succeeded, so HasDevice being true
  // means a render is installed.
  device_ = ComPtr<ID3D11Device>::Share(objects.device);
  swap_chain_ = std::move(swap_chain);
  proxy_->SetRender(std::move(render));
}

bool RenderResource::Render(ID3D11DeviceContext4* context, bool forced) {
  if (!HasDevice()) return false;
  // Resizing is tried only when a present may happen: when forced, or when the render has a ready
  // list, a kept frame or a pending clear.
  if (forced || proxy_->HasPendingWork()) {
    std::error_code error;
    ResizeSwapChain(context, error);
    if (error) {
      RENDER_LOG(kError, "Failed to resize swap chain: {}", error.message());
      return false;
    }
  }
  const HRESULT hr = proxy_->Present(context, swap_chain_.get(), forced);
  if (IsDeviceLost(hr)) {
    // Nothing this window holds works on a lost device: let it go, so the
    // context rebuilds the device.
    RENDER_LOG(kError, "Device lost while presenting: {}", D3dError(hr));
    ReleaseDevice();
    return false;
  }
  // Other failures keep the device and return true, so the next tick presents again.
  if (pelora::win::FAILED(hr)) RENDER_LOG(kWarning, "Present failed, retrying: {}", D3dError(hr));
  return true;
}

void RenderResource::ResizeSwapChain(ID3D11DeviceContext4* context, std::error_code& error) {
  if (!HasDevice()) {
    error = std::make_error_code(std::errc::no_such_device);
    RENDER_LOG(kError, "Device is null, cannot update video render target");
    return;
  }
  // Resizing needs the swap chain's buffers released first, so nothing is done when the recorded
  // size already matches.
  if (width_ == swap_chain_width_ && height_ == swap_chain_height_) return;
  // Flushing the immediate context and dropping the render's view and recorded list release the
  // references to the back buffer, which must be gone before ResizeBuffers.
  context->Flush();
  proxy_->ReleaseTarget();
  // A buffer count of 0 keeps the two buffers. On failure the chain sizes stay unchanged, so the
  // next call tries again.
  if (HRESULT hr = swap_chain_->ResizeBuffers(
          0, static_cast<UINT>(width_), static_cast<UINT>(height_), DXGI_FORMAT_B8G8R8A8_UNORM, 0);
      pelora::win::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  swap_chain_width_ = width_;
  swap_chain_height_ = height_;
  UpdateVideoRenderTarget(error);
}

void RenderResource::UpdateVideoRenderTarget(std::error_code& error) {
  if (!HasDevice()) {
    error = std::make_error_code(std::errc::no_such_device);
    RENDER_LOG(kError, "Device is null, cannot update video render target");
    return;
  }
  ComPtr<ID3D11Texture2D> back;
  if (HRESULT hr = swap_chain_->GetBuffer(0, ID3D11Texture2D::kIid, back.put_void());
      pelora::win::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  ComPtr<ID3D11RenderTargetView> view;
  if (HRESULT hr = device_->CreateRenderTargetView(back.get(), nullptr, view.put());
      pelora::win::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  // The render takes the new view and size and calls Reset on its command list; that result is not
  // passed back here.
  proxy_->UpdateRenderTarget(view.get(), static_cast<std::uint32_t>(width_),
                             static_cast<std::uint32_t>(height_));
}

void RenderResource::ReleaseDevice() {
  device_.reset();
  swap_chain_.reset();
  proxy_->SetRender(nullptr);
}

void RenderResource::SetSize(int width, int height) {
  // This only records the new size; it takes effect on the next Render that is forced or has
  // pending work.
  width_ = width;
  height_ = height;
}

}  // namespace velto
