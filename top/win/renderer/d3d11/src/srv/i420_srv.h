/*
 * Declares the upload set for I420 frames, which the I420 shader pair draws. Its width and height
 * are the luma size; the chroma textures are sized from them inside Init.
 */
#pragma once

#include "top/win/renderer/d3d11/src/srv/shader_resource_view.h"

namespace velto {

// Three single-channel textures filled from I420 frames.
class I420ShaderResourceView final : public ShaderResourceView {
 public:
  int Type() const override { return kI420Pair; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool IsCompatible(const ref_ptr<BaseVideoFrame>& frame) const override;
  void Fill(ID3D11DeviceContext* context, const ref_ptr<BaseVideoFrame>& frame,
            std::error_code& error) override;
  void Bind(ID3D11DeviceContext* context) override;
  void Init(ID3D11Device5* device, int width, int height, std::error_code& error) override;

  // Creates one dynamic R8 texture of the given size with a default view over it, and sets the
  // error on the first failure.
  static void CreateTexture(ID3D11Device5* device, int width, int height,
                            ComPtr<ID3D11Texture2D>& texture,
                            ComPtr<ID3D11ShaderResourceView>& view, std::error_code& error);

 private:
  int width_ = 0;
  int height_ = 0;
  ComPtr<ID3D11Texture2D> y_, u_, v_;
  ComPtr<ID3D11ShaderResourceView> y_view_, u_view_, v_view_;
  const BaseVideoFrame* filled_ = nullptr;
};

}  // namespace velto
