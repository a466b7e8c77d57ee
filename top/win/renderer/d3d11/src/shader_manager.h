// The shaders, input layout and constant buffers of one device, shared by
// the render context and its video renders.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <system_error>

#include "orvo_sdk/video_frame.h"
#include "top/win/renderer/d3d11/src/d3d.h"

namespace velto {

class ShaderManager {
 public:
  struct Pair {
    ComPtr<ID3D11VertexShader> vs;
    ComPtr<ID3D11PixelShader> ps;
  };

  static std::shared_ptr<ShaderManager> Make(ID3D11Device* device, std::error_code& error);

  // Binds the rotation (degrees) of an unmirrored or mirrored frame at b0.
  void UpdateRotation(ID3D11DeviceContext* context, int rotation, bool not_mirrored);
  // Binds the YUV-to-RGB rows of the frame's colour space and range at b1.
  void UpdateColorConversion(ID3D11DeviceContext* context, VideoColorInfo info);

  // The three rows of four floats for a colour info.
  static std::array<float, 12> ColorRows(VideoColorInfo info);
  // The rotation matrix, row by row.
  static std::array<float, 16> RotationMatrix(int rotation, bool not_mirrored);

  ID3D11InputLayout* input_layout() const { return input_layout_.get(); }
  const Pair& i420() const { return i420_; }
  const Pair& nv12() const { return nv12_; }

 private:
  void CompileShader(std::string_view name, std::string_view text, const char* entry,
                     const char* profile, ComPtr<ID3DBlob>& code, std::error_code& error);
  void CreateVertexShader(ID3D11Device* device, std::string_view name, std::string_view text,
                          ComPtr<ID3DBlob>& code, ComPtr<ID3D11VertexShader>& shader,
                          std::error_code& error);
  void CreatePixelShader(ID3D11Device* device, std::string_view name, std::string_view text,
                         ComPtr<ID3DBlob>& code, ComPtr<ID3D11PixelShader>& shader,
                         std::error_code& error);
  void CreateInputLayout(ID3D11Device* device, ID3DBlob* code, std::error_code& error);

  ComPtr<ID3D11InputLayout> input_layout_;
  Pair empty_, nv12_, rgba_, i420_;
  ComPtr<ID3D11Buffer> rotation_;
  ComPtr<ID3D11Buffer> color_;
};

}  // namespace velto
