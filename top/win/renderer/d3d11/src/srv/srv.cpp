/*
 * Chooses a texture set by the frame's type and initialises it at the frame's size. Shared NV12
 * textures get the in-place set, while NV12 and I420 memory frames get upload sets. A null frame,
 * an unknown type or a failed Init all end in invalid_argument or the Init error, with a null
 * result.
 */
#include "orvo_sdk/video_render.h"
#include "top/win/renderer/d3d11/src/srv/copy_nv12_srv.h"
#include "top/win/renderer/d3d11/src/srv/i420_srv.h"
#include "top/win/renderer/d3d11/src/srv/nv12_srv.h"

namespace velto {

std::unique_ptr<ShaderResourceView> ShaderResourceView::Make(ID3D11Device5* device,
                                                             const ref_ptr<BaseVideoFrame>& frame,
                                                             std::error_code& error) {
  if (!frame) {
    error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  std::unique_ptr<ShaderResourceView> set;
  switch (frame->GetType()) {
    // A Texture2D frame in any other format leaves the set null and falls through to
    // invalid_argument.
    case BaseVideoFrame::Texture2D:
      if (frame->GetTexture2D()->Desc().Format == DXGI_FORMAT_NV12)
        set = std::make_unique<CopyShaderResourceView>();
      break;
    case BaseVideoFrame::NV12:
      set = std::make_unique<NV12ShaderResourceView>();
      break;
    case BaseVideoFrame::I420:
      set = std::make_unique<I420ShaderResourceView>();
      break;
  }
  if (!set) {
    error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  // If Init fails, the half-made set is dropped here, so callers never receive one.
  set->Init(device, frame->Width(), frame->Height(), error);
  if (error) return nullptr;
  return set;
}

}  // namespace velto
