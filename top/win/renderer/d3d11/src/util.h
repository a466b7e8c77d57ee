// Helpers of the texture sets and the video render.
#pragma once

#include <cstdint>

#include "top/win/renderer/d3d11/src/d3d.h"

namespace velto {

struct FittedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The largest size of the source's aspect ratio inside the target.
FittedSize AspectFit(std::uint32_t target_width, std::uint32_t target_height,
                     std::uint32_t source_width, std::uint32_t source_height);

// A dynamic, CPU-written shader resource texture of one mip level.
D3D11_TEXTURE2D_DESC DynamicTextureDesc(int width, int height, DXGI_FORMAT format);

// Whether a plane of `rows` rows can be read: it has pixels and each source
// row holds `row_bytes`.
bool PlaneReadable(const std::uint8_t* source, std::uint32_t row_bytes, std::uint32_t rows,
                   int stride);

// Writes `rows` rows of `row_bytes` into the texture through a WRITE_DISCARD
// map on `context`.
void FillOne(ID3D11DeviceContext* context, ID3D11Texture2D* texture, const std::uint8_t* source,
             std::uint32_t row_bytes, std::uint32_t rows, int stride, std::error_code& error);

}  // namespace velto
