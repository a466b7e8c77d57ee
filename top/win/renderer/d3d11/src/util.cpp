/*
 * Gives the texture sets and the video render their shared pieces: aspect fitting, the dynamic
 * texture description, the plane check, and the row-by-row upload through a mapped texture.
 */
#include "top/win/renderer/d3d11/src/util.h"

#include <cstring>

#include "top/win/renderer/d3d11/src/render_log.h"

namespace velto {
namespace {
constexpr const char* kLogFile = "top/win/renderer/d3d11/src/util";
}

// Compares the target's height/width ratio with the source's. For a 1920x1080 target and a 640x480
// source, the ratio is 0.75 and 0.5625 is not greater, so the width is 1080 / 0.75 = 1440, giving
// 1440x1080. Results are truncated toward zero.
FittedSize AspectFit(std::uint32_t tw, std::uint32_t th, std::uint32_t sw, std::uint32_t sh) {
  const double ratio = static_cast<double>(sh) / static_cast<double>(sw);
  if (static_cast<double>(th) / static_cast<double>(tw) > ratio)
    return {tw, static_cast<std::uint32_t>(ratio * tw)};
  return {static_cast<std::uint32_t>(th / ratio), th};
}

D3D11_TEXTURE2D_DESC DynamicTextureDesc(int width, int height, DXGI_FORMAT format) {
  D3D11_TEXTURE2D_DESC desc;
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  desc.MiscFlags = 0;
  return desc;
}

bool PlaneReadable(const std::uint8_t* source, std::uint32_t row_bytes, std::uint32_t rows,
                   int stride) {
  // An empty plane counts as readable even with a null source, since nothing is read from it. A
  // negative stride is refused.
  if (rows == 0 || row_bytes == 0) return true;
  return source != nullptr && stride >= 0 && static_cast<std::uint32_t>(stride) >= row_bytes;
}

void FillOne(ID3D11DeviceContext* context, ID3D11Texture2D* texture, const std::uint8_t* source,
             std::uint32_t row_bytes, std::uint32_t rows, int stride, std::error_code& error) {
  if (!PlaneReadable(source, row_bytes, rows, stride)) {
    error = std::make_error_code(std::errc::invalid_argument);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  D3D11_MAPPED_SUBRESOURCE mapped;
  // WRITE_DISCARD drops the old contents. Rows are copied one at a time because the mapped
  // RowPitch can differ from both row_bytes and the source stride.
  if (HRESULT hr = context->Map(texture, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
      pelora::win::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  auto* out = static_cast<std::uint8_t*>(mapped.pData);
  for (std::uint32_t y = 0; y < rows; ++y) {
    std::memcpy(out, source, row_bytes);
    source += stride;
    out += mapped.RowPitch;
  }
  context->Unmap(texture, 0);
}

}  // namespace velto
