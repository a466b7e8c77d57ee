/*
 * Declares the set that views host-shared NV12 textures in place instead of uploading them. It
 * reports the NV12 pair type, so the same shader pair as the uploaded NV12 set draws it. Reset is
 * public and rebuilds both views around any NV12 texture of the set's device.
 */
#pragma once

#include "top/win/renderer/d3d11/src/srv/shader_resource_view.h"

namespace velto {

// The host's NV12 texture frames, opened on the renderer's device and
// viewed in place.
class CopyShaderResourceView final : public ShaderResourceView {
 public:
  int Type() const override { return kNV12Pair; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool IsCompatible(const ref_ptr<BaseVideoFrame>& frame) const override;
  void Fill(ID3D11DeviceContext* context, const ref_ptr<BaseVideoFrame>& frame,
            std::error_code& error) override;
  void Bind(ID3D11DeviceContext* context) override;
  void Init(ID3D11Device5* device, int width, int height, std::error_code& error) override;

  void Reset(ID3D11Texture2D* texture);

 private:
  int width_ = 0;
  int height_ = 0;
  ComPtr<ID3D11Device5> device_;
  ComPtr<ID3D11Texture2D> texture_;
  ComPtr<ID3D11ShaderResourceView> luma_, chroma_;
  // Only compared against the incoming frame's address, never dereferenced.
  const BaseVideoFrame* filled_ = nullptr;
};

}  // namespace velto
