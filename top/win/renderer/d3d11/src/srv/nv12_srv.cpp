/*
 * Uploads NV12 frames into two dynamic textures: a full-size R8 luma texture and a half-size,
 * rounded-up R8G8 chroma texture that holds each U,V pair as two channels. Init creates both
 * textures and then both views, stopping at the first failure. Fill checks both planes, then
 * copies luma before chroma through FillOne. Bind sets the views at t0 and t1, the same layout as
 * the shared-texture set, so one shader pair serves both.
 */
#include "top/win/renderer/d3d11/src/srv/nv12_srv.h"

#include "top/win/renderer/d3d11/src/render_log.h"
#include "top/win/renderer/d3d11/src/util.h"

namespace velto {
namespace {

constexpr const char* kLogFile = "top/win/renderer/d3d11/src/srv/nv12_srv";

// Builds a 2D view of the given format covering mip levels from 0.
D3D11_SHADER_RESOURCE_VIEW_DESC PlaneView(DXGI_FORMAT format, UINT mip_levels) {
  D3D11_SHADER_RESOURCE_VIEW_DESC desc;
  desc.Format = format;
  desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  desc.Texture2D = {0, mip_levels};
  return desc;
}

}  // namespace

void NV12ShaderResourceView::Init(ID3D11Device5* device, int width, int height,
                                  std::error_code& error) {
  width_ = width;
  height_ = height;
  // Sets the error and logs it. Returning it from Init ends at the first failed step and leaves
  // the later resources uncreated.
  auto fail = [&](HRESULT hr) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
  };
  const auto y_desc = DynamicTextureDesc(width, height, DXGI_FORMAT_R8_UNORM);
  // For example, a 5x3 frame gives a 3x2 chroma texture.
  const auto uv_desc =
      DynamicTextureDesc((width + 1) / 2, (height + 1) / 2, DXGI_FORMAT_R8G8_UNORM);
  if (HRESULT hr = device->CreateTexture2D(&y_desc, nullptr, y_.put()); pelora::win::FAILED(hr))
    return fail(hr);
  if (HRESULT hr = device->CreateTexture2D(&uv_desc, nullptr, uv_.put()); pelora::win::FAILED(hr))
    return fail(hr);
  const auto y_view = PlaneView(DXGI_FORMAT_R8_UNORM, 1);
  const auto uv_view = PlaneView(DXGI_FORMAT_R8G8_UNORM, 1);
  if (HRESULT hr = device->CreateShaderResourceView(y_.get(), &y_view, y_view_.put());
      pelora::win::FAILED(hr))
    return fail(hr);
  if (HRESULT hr = device->CreateShaderResourceView(uv_.get(), &uv_view, uv_view_.put());
      pelora::win::FAILED(hr))
    return fail(hr);
}

bool NV12ShaderResourceView::IsCompatible(const ref_ptr<BaseVideoFrame>& frame) const {
  return frame && frame->Width() == width_ && frame->Height() == height_ &&
         frame->GetType() == BaseVideoFrame::NV12;
}

void NV12ShaderResourceView::Fill(ID3D11DeviceContext* context,
                                  const ref_ptr<BaseVideoFrame>& frame, std::error_code& error) {
  if (frame.get() == filled_) return;
  const NV12Frame* f = frame->GetNV12();
  const auto w = static_cast<std::uint32_t>(width_), h = static_cast<std::uint32_t>(height_);
  // Each chroma sample is a U byte and a V byte, so a ChromaWidth of 3 gives 6 bytes per row.
  const std::uint32_t uv_row = 2 * f->ChromaWidth();
  if (!PlaneReadable(f->DataY(), w, h, f->StrideY()) ||
      !PlaneReadable(f->DataUV(), uv_row, f->ChromaHeight(), f->StrideUV())) {
    error = std::make_error_code(std::errc::invalid_argument);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  FillOne(context, y_.get(), f->DataY(), w, h, f->StrideY(), error);
  if (!error)
    FillOne(context, uv_.get(), f->DataUV(), uv_row, f->ChromaHeight(), f->StrideUV(), error);
  // A frame counts as filled only after both planes are written.
  if (!error) filled_ = frame.get();
}

void NV12ShaderResourceView::Bind(ID3D11DeviceContext* context) {
  // Does nothing until both views exist.
  if (context == nullptr || !y_view_ || !uv_view_) return;
  ID3D11ShaderResourceView* views[] = {y_view_.get(), uv_view_.get()};
  context->PSSetShaderResources(0, 2, views);
}

}  // namespace velto
