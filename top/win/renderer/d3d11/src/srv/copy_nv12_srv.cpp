/*
 * Draws a host's NV12 Texture2D frame without copying pixels. Fill opens the frame's shared
 * texture on the set's own device, Reset builds two views over it (R8 for the luma plane, R8G8 for
 * the interleaved chroma plane), and Bind puts them at t0 and t1 for the NV12 shader pair. Init
 * only stores the device and size, so no texture or view exists until the first Fill opens one.
 * filled_ lets a repeat of the same frame object keep the texture already open.
 */
#include "top/win/renderer/d3d11/src/srv/copy_nv12_srv.h"

#include "orvo_sdk/video_render.h"
#include "top/win/renderer/d3d11/src/render_log.h"

namespace velto {
namespace {
constexpr const char* kLogFile = "top/win/renderer/d3d11/src/srv/copy_nv12_srv";
}

// Nothing here can fail, so the error code is left as it is.
void CopyShaderResourceView::Init(ID3D11Device5* device, int width, int height, std::error_code&) {
  device_ = ComPtr<ID3D11Device5>::Share(device);
  width_ = width;
  height_ = height;
}

bool CopyShaderResourceView::IsCompatible(const ref_ptr<BaseVideoFrame>& frame) const {
  return frame && frame->Width() == width_ && frame->Height() == height_ &&
         frame->GetType() == BaseVideoFrame::Texture2D &&
         frame->GetTexture2D()->Desc().Format == DXGI_FORMAT_NV12;
}

void CopyShaderResourceView::Fill(ID3D11DeviceContext*, const ref_ptr<BaseVideoFrame>& frame,
                                  std::error_code& error) {
  // The same frame object as last time keeps the texture and views already opened.
  if (frame.get() == filled_) return;
  const Texture2DFrame* f = frame->GetTexture2D();
  if (f == nullptr || f->Desc().Format != DXGI_FORMAT_NV12) {
    error = std::make_error_code(std::errc::invalid_argument);
    RENDER_LOG(kError, "The texture format is not NV12");
    return;
  }
  // The texture is opened on device_ and no copy is made, which is why the context argument goes
  // unused.
  ComPtr<ID3D11Texture2D> texture(f->OpenSharedTexture(device_.get()));
  if (!texture) {
    // Not marked as filled: the next Fill tries again.
    RENDER_LOG(kError, "Failed to open shared resource");
    return;
  }
  Reset(texture.get());
  filled_ = frame.get();
}

// Both views are released before anything is rebuilt, so a failed luma view leaves both null. Bind
// then refuses, rather than pairing a new view with one of the previous texture.
void CopyShaderResourceView::Reset(ID3D11Texture2D* texture) {
  luma_.reset();
  chroma_.reset();
  texture_ = ComPtr<ID3D11Texture2D>::Share(texture);
  D3D11_TEXTURE2D_DESC desc;
  texture_->GetDesc(&desc);
  D3D11_SHADER_RESOURCE_VIEW_DESC view;
  view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  view.Texture2D = {0, desc.MipLevels};
  // On an NV12 texture, an R8 view selects the luma plane and an R8G8 view selects the chroma
  // plane.
  view.Format = DXGI_FORMAT_R8_UNORM;
  if (HRESULT hr = device_->CreateShaderResourceView(texture_.get(), &view, luma_.put());
      pelora::win::FAILED(hr)) {
    RENDER_LOG(kError, "{}", D3dError(hr));
    return;
  }
  view.Format = DXGI_FORMAT_R8G8_UNORM;
  if (HRESULT hr = device_->CreateShaderResourceView(texture_.get(), &view, chroma_.put());
      pelora::win::FAILED(hr))
    RENDER_LOG(kError, "{}", D3dError(hr));
}

void CopyShaderResourceView::Bind(ID3D11DeviceContext* context) {
  // Does nothing until a texture and both its views exist.
  if (context == nullptr || !texture_ || !luma_ || !chroma_) return;
  ID3D11ShaderResourceView* views[] = {luma_.get(), chroma_.get()};
  context->PSSetShaderResources(0, 2, views);
}

}  // namespace velto
