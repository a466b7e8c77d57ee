/*
 * Uploads I420 frames into three dynamic R8 textures. Init creates a full-size Y texture and two
 * half-size chroma textures, rounded up, each with a view. Fill checks that every plane is
 * readable, then writes Y, U and V in that order through FillOne on the given context. Bind sets
 * the three views at t0 to t2 for the I420 shader. The first failure stops the later steps, and
 * filled_ is left unchanged, so the next Fill of the same frame tries again.
 */
#include "top/win/renderer/d3d11/src/srv/i420_srv.h"

#include "top/win/renderer/d3d11/src/render_log.h"
#include "top/win/renderer/d3d11/src/util.h"

namespace velto {
namespace {
constexpr const char* kLogFile = "top/win/renderer/d3d11/src/srv/i420_srv";
}

void I420ShaderResourceView::CreateTexture(ID3D11Device5* device, int width, int height,
                                           ComPtr<ID3D11Texture2D>& texture,
                                           ComPtr<ID3D11ShaderResourceView>& view,
                                           std::error_code& error) {
  // The old texture is released first, so a failed create leaves no texture of a previous size
  // behind.
  texture.reset();
  const auto desc = DynamicTextureDesc(width, height, DXGI_FORMAT_R8_UNORM);
  if (HRESULT hr = device->CreateTexture2D(&desc, nullptr, texture.put());
      pelora::win::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  view.reset();
  if (HRESULT hr = device->CreateShaderResourceView(texture.get(), nullptr, view.put());
      pelora::win::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
  }
}

void I420ShaderResourceView::Init(ID3D11Device5* device, int width, int height,
                                  std::error_code& error) {
  width_ = width;
  height_ = height;
  // Rounding up keeps a chroma column for the last pixel of an odd size. For example, width 5
  // gives (5 + 1) / 2 = 3.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  CreateTexture(device, width, height, y_, y_view_, error);
  // Each texture is made only if the earlier ones succeeded. The error is never cleared here, so
  // the caller must pass in a cleared code.
  if (!error) CreateTexture(device, cw, ch, u_, u_view_, error);
  if (!error) CreateTexture(device, cw, ch, v_, v_view_, error);
}

bool I420ShaderResourceView::IsCompatible(const ref_ptr<BaseVideoFrame>& frame) const {
  return frame && frame->Width() == width_ && frame->Height() == height_ &&
         frame->GetType() == BaseVideoFrame::I420;
}

void I420ShaderResourceView::Fill(ID3D11DeviceContext* context,
                                  const ref_ptr<BaseVideoFrame>& frame, std::error_code& error) {
  if (frame.get() == filled_) return;
  const I420Frame* f = frame->GetI420();
  // The set's size is used for the luma rows because IsCompatible has matched it to the frame. R8
  // is one byte per pixel, so the row bytes equal the width.
  const auto w = static_cast<std::uint32_t>(width_), h = static_cast<std::uint32_t>(height_);
  // A host's frame with a missing plane or short rows is refused before
  // anything is mapped.
  if (!PlaneReadable(f->DataY(), w, h, f->StrideY()) ||
      !PlaneReadable(f->DataU(), f->ChromaWidth(), f->ChromaHeight(), f->StrideU()) ||
      !PlaneReadable(f->DataV(), f->ChromaWidth(), f->ChromaHeight(), f->StrideV())) {
    error = std::make_error_code(std::errc::invalid_argument);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  FillOne(context, y_.get(), f->DataY(), w, h, f->StrideY(), error);
  if (!error)
    FillOne(context, u_.get(), f->DataU(), f->ChromaWidth(), f->ChromaHeight(), f->StrideU(),
            error);
  if (!error)
    FillOne(context, v_.get(), f->DataV(), f->ChromaWidth(), f->ChromaHeight(), f->StrideV(),
            error);
  // A frame counts as filled only once all three planes are written.
  if (!error) filled_ = frame.get();
}

void I420ShaderResourceView::Bind(ID3D11DeviceContext* context) {
  // Does nothing until all three views exist.
  if (context == nullptr || !y_view_ || !u_view_ || !v_view_) return;
  ID3D11ShaderResourceView* views[] = {y_view_.get(), u_view_.get(), v_view_.get()};
  context->PSSetShaderResources(0, 3, views);
}

}  // namespace velto
