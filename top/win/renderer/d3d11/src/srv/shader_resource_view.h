// Texture sets: the textures and views one frame format and size is drawn
// from, filled on the render's deferred context.
#pragma once

#include <memory>
#include <system_error>

#include "orvo_sdk/video_frame.h"
#include "top/win/renderer/d3d11/src/d3d.h"

namespace velto {

class ShaderResourceView {
 public:
  // Which shader pair draws the set.
  enum PairType { kI420Pair = 0, kNV12Pair = 1 };

  virtual ~ShaderResourceView() = default;
  virtual int Type() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool IsCompatible(const ref_ptr<BaseVideoFrame>& frame) const = 0;
  virtual void Fill(ID3D11DeviceContext* context, const ref_ptr<BaseVideoFrame>& frame,
                    std::error_code& error) = 0;
  virtual void Bind(ID3D11DeviceContext* context) = 0;
  virtual void Init(ID3D11Device5* device, int width, int height, std::error_code& error) = 0;

  // The set for the frame's format, initialised for its size; null with the
  // error set when there is none.
  static std::unique_ptr<ShaderResourceView> Make(ID3D11Device5* device,
                                                  const ref_ptr<BaseVideoFrame>& frame,
                                                  std::error_code& error);
};

}  // namespace velto
