/*
 * Declares the upload set for NV12 frames held in memory. It reports the NV12 pair type, shared
 * with the host-texture set, so both are drawn by the same shaders.
 */
#pragma once

#include "top/win/renderer/d3d11/src/srv/shader_resource_view.h"

namespace velto {

// A luma texture and an interleaved chroma texture filled from NV12 frames.
class NV12ShaderResourceView final : public ShaderResourceView {
 public:
  int Type() const override { return kNV12Pair; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool IsCompatible(const ref_ptr<BaseVideoFrame>& frame) const override;
  void Fill(ID3D11DeviceContext* context, const ref_ptr<BaseVideoFrame>& frame,
            std::error_code& error) override;
  void Bind(ID3D11DeviceContext* context) override;
  void Init(ID3D11Device5* device, int width, int height, std::error_code& error) override;

 private:
  int width_ = 0;
  int height_ = 0;
  ComPtr<ID3D11Texture2D> y_, uv_;
  ComPtr<ID3D11ShaderResourceView> y_view_, uv_view_;
  const BaseVideoFrame* filled_ = nullptr;
};

}  // namespace velto
