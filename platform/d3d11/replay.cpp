// The CPU replay of a pass: clears, and triangle strips through the four
// shader pairs, with bilinear wrap sampling and the blend state, into
// B8G8R8A8 targets.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/d3d11/objects.h"

namespace pelora::d3d11::detail {
namespace {

using Float4 = std::array<float, 4>;

// Clamping first makes out-of-range shader and blend results saturate; lround rounds halves away
// from zero, so 0.5 scales to 127.5 and stores 128.
std::uint8_t ToUnorm(float v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The constant buffer's floats, or none when it is missing or too small.
const float* Floats(const ComPtr<Buffer>& b, std::size_t count) {
  // Needs count whole floats, so 12 floats need 48 bytes; the pointer aims into the buffer's own
  // storage and is only good while that buffer lives.
  if (!b || b->data().size() < count * sizeof(float)) return nullptr;
  return reinterpret_cast<const float*>(b->data().data());
}

// A bound view as the sampler reads it.
struct BoundView {
  const std::uint8_t* data = nullptr;
  long width = 0, height = 0;
  UINT bpp = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  bool linear = false;
};

// A null view gives an empty BoundView, whose null data makes Sample return transparent black; the
// format is taken from the view.
BoundView BoundViewOf(ShaderView* view, SamplerState* sampler) {
  if (view == nullptr) return {};
  const auto plane = view->texture().plane(view->plane());
  return {plane.data,
          static_cast<long>(plane.width),
          static_cast<long>(plane.height),
          plane.bpp,
          view->format(),
          sampler != nullptr && sampler->desc().Filter != D3D11_FILTER_MIN_MAG_MIP_POINT};
}

// Rows are taken as packed width * bpp bytes apart, so texel (1, 1) of a 2-wide 4-byte plane
// starts at byte 12. Missing channels read 0 with alpha 1, and unknown formats read as transparent
// black.
Float4 Texel(const BoundView& s, long x, long y) {
  const std::uint8_t* p = s.data + (static_cast<std::size_t>(y) * s.width + x) * s.bpp;
  switch (s.format) {
    case DXGI_FORMAT_R8_UNORM:
      return {p[0] / 255.0f, 0, 0, 1};
    case DXGI_FORMAT_R8G8_UNORM:
      return {p[0] / 255.0f, p[1] / 255.0f, 0, 1};
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
    default:
      return {0, 0, 0, 0};
  }
}

long Wrap(long i, long n) {
  // In-range indices skip the division; otherwise the remainder is shifted up for negatives, so
  // Wrap(-1, 2) = ((-1 % 2) + 2) % 2 = 1.
  if (i >= 0 && i < n) return i;
  return ((i % n) + n) % n;
}

// Texel centres sit at (i + 0.5) / size.
Float4 Sample(const BoundView& s, float u, float v) {
  if (s.data == nullptr) return {0, 0, 0, 0};
  // Subtracting half a texel puts texel centres on whole numbers: u = 0.25 on a 2-wide plane gives
  // x = 0, exactly texel 0.
  const float x = u * static_cast<float>(s.width) - 0.5f;
  const float y = v * static_cast<float>(s.height) - 0.5f;
  if (!s.linear) return Texel(s, Wrap(std::lrint(x), s.width), Wrap(std::lrint(y), s.height));
  // Filtering weights have 8 bits of sub-texel precision, as in hardware.
  const long qx = std::lrint(x * 256.0f), qy = std::lrint(y * 256.0f);
  // The right shift floors and the mask keeps a positive fraction below zero too: x = -0.5 gives
  // qx = -128, x0 = -1 and ax = 0.5, an even blend of the last and first texels once wrapped.
  const long x0 = qx >> 8, y0 = qy >> 8;
  const float ax = static_cast<float>(qx & 255) / 256.0f;
  const float ay = static_cast<float>(qy & 255) / 256.0f;
  const long xa = Wrap(x0, s.width), ya = Wrap(y0, s.height);
  if (ax == 0 && ay == 0) return Texel(s, xa, ya);
  const long xb = Wrap(x0 + 1, s.width), yb = Wrap(y0 + 1, s.height);
  const Float4 t[4] = {Texel(s, xa, ya), Texel(s, xb, ya), Texel(s, xa, yb), Texel(s, xb, yb)};
  const float weight[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
  Float4 out{};
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 4; ++c) out[c] += weight[k] * t[k][c];
  return out;
}

// Shade passes a fourth component of 1, so each row's last entry acts as a constant offset.
float Dot(const float* row, const Float4& t) {
  return row[0] * t[0] + row[1] * t[1] + row[2] * t[2] + row[3] * t[3];
}

// What the pixel shader of a draw reads.
struct PixelStage {
  ShaderKind kind = ShaderKind::kEmpty;
  const float* rows = nullptr;  // the YUV-to-RGB rows at b1
  BoundView t[3];
};

// All three views share the sampler in slot 0 and so its filter; a b1 buffer under 12 floats
// leaves rows null.
PixelStage PixelStageOf(Pipeline& p) {
  PixelStage stage;
  stage.kind = p.ps->desc();
  stage.rows = Floats(p.ps_constants[1], 12);
  for (int i = 0; i < 3; ++i) stage.t[i] = BoundViewOf(p.views[i].get(), p.samplers[0].get());
  return stage;
}

// Empty shaders give opaque white and rgba the t0 sample. For YUV, luma is t0's red; nv12 takes
// chroma from t1's red and green, i420 from the reds of t1 and t2. Each colour is one row dotted
// with (y, u, v, 1) and saturated; with no rows the pixel is opaque black.
Float4 Shade(const PixelStage& s, float u, float v) {
  switch (s.kind) {
    case ShaderKind::kEmpty:
      return {1, 1, 1, 1};
    case ShaderKind::kRgba:
      return Sample(s.t[0], u, v);
    case ShaderKind::kNv12:
    case ShaderKind::kI420: {
      if (s.rows == nullptr) return {0, 0, 0, 1};
      Float4 yuv{Sample(s.t[0], u, v)[0], 0, 0, 1};
      if (s.kind == ShaderKind::kNv12) {
        const Float4 uv = Sample(s.t[1], u, v);
        yuv[1] = uv[0];
        yuv[2] = uv[1];
      } else {
        yuv[1] = Sample(s.t[1], u, v)[0];
        yuv[2] = Sample(s.t[2], u, v)[0];
      }
      const float* r = s.rows;
      return {Saturate(Dot(r, yuv)), Saturate(Dot(r + 4, yuv)), Saturate(Dot(r + 8, yuv)), 1};
    }
  }
  return {0, 0, 0, 0};
}

// Only these six factors are modelled and any other acts as one; a factor is the same for every
// colour channel.
float Factor(D3D11_BLEND blend, const Float4& src, const Float4& dst, int channel) {
  switch (blend) {
    case D3D11_BLEND_ZERO:
      return 0;
    case D3D11_BLEND_ONE:
      return 1;
    case D3D11_BLEND_SRC_ALPHA:
      return src[3];
    case D3D11_BLEND_INV_SRC_ALPHA:
      return 1 - src[3];
    case D3D11_BLEND_DEST_ALPHA:
      return dst[3];
    case D3D11_BLEND_INV_DEST_ALPHA:
      return 1 - dst[3];
  }
  (void)channel;
  return 1;
}

// Without a blend state the source is written unchanged. With blending on, colour and alpha use
// their own factor pairs and the two products are added, so SRC_ALPHA over INV_SRC_ALPHA with
// source alpha 0.25 gives 0.25 * src + 0.75 * dst.
void Write(Pipeline& p, std::uint8_t* px, const Float4& src) {
  const Float4 dst{px[2] / 255.0f, px[1] / 255.0f, px[0] / 255.0f, px[3] / 255.0f};
  Float4 out = src;
  UINT8 mask = D3D11_COLOR_WRITE_ENABLE_ALL;
  if (p.blend) {
    const auto& rt = p.blend->desc().RenderTarget[0];
    mask = rt.RenderTargetWriteMask;
    if (rt.BlendEnable) {
      for (int c = 0; c < 3; ++c)
        out[c] =
            src[c] * Factor(rt.SrcBlend, src, dst, c) + dst[c] * Factor(rt.DestBlend, src, dst, c);
      out[3] = src[3] * Factor(rt.SrcBlendAlpha, src, dst, 3) +
               dst[3] * Factor(rt.DestBlendAlpha, src, dst, 3);
    }
  }
  // Mask bits 1, 2, 4 and 8 are red, green, blue and alpha, stored at bytes 2, 1, 0 and 3; a
  // cleared bit leaves its byte as it was.
  if (mask & 1) px[2] = ToUnorm(out[0]);
  if (mask & 2) px[1] = ToUnorm(out[1]);
  if (mask & 4) px[0] = ToUnorm(out[2]);
  if (mask & 8) px[3] = ToUnorm(out[3]);
}

struct ScreenVertex {
  float x, y, u, v;
};

// Edge function; positive inside a triangle wound clockwise on screen.
float Edge(const ScreenVertex& a, const ScreenVertex& b, float px, float py) {
  // For a = (2, 2), b = (0, 2) and point (2, 0) this is (-2)(-2) - 0 * 0 = 4, twice the area of
  // that triangle.
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Pixels on a top or left edge belong to the triangle, as the rasteriser's
// fill rule has it; those on other edges to the neighbour.
bool Inside(float e, const ScreenVertex& a, const ScreenVertex& b) {
  if (e > 0) return true;
  if (e < 0) return false;
  const float dx = b.x - a.x, dy = b.y - a.y;
  // A tie counts only for an edge heading right with no vertical change, or heading up the screen.
  // A neighbour sharing the edge walks it the other way round, so exactly one of the two triangles
  // takes the pixel.
  return (dy == 0 && dx > 0) || dy < 0;
}

}  // namespace

// The colour is converted to B, G, R, A bytes once and stamped over the whole texture in 4-byte
// steps, regardless of viewport or blend state.
void ClearTarget(TargetView& target, const FLOAT color[4]) {
  const std::uint8_t bgra[4] = {ToUnorm(color[2]), ToUnorm(color[1]), ToUnorm(color[0]),
                                ToUnorm(color[3])};
  Texture& t = target.texture();
  for (std::size_t i = 0; i + 4 <= t.size(); i += 4) std::memcpy(t.bytes() + i, bgra, 4);
}

void DrawStrip(Pipeline& p, UINT count, UINT start) {
  if (!p.target || !p.vs || !p.ps || !p.vertices || !p.layout ||
      p.topology != D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP || count < 3) {
    Record("Draw skipped: incomplete pipeline");
    return;
  }
  // Only the nv12 and i420 vertex shaders transform positions, by the 4x4 matrix in b0; other
  // kinds pass them through.
  const bool rotates = p.vs->desc() == ShaderKind::kNv12 || p.vs->desc() == ShaderKind::kI420;
  const float* m = rotates ? Floats(p.vs_constants[0], 16) : nullptr;
  if (rotates && m == nullptr) {
    Record("Draw skipped: no rotation constants");
    return;
  }
  const auto& vb = p.vertices->data();
  const auto& vp = p.viewport;
  std::vector<ScreenVertex> sv;
  // Every vertex is fetched before any pixel is written, so one vertex past the buffer's end skips
  // the whole draw, not part of it.
  for (UINT i = start; i < start + count; ++i) {
    const std::size_t base = p.offset + std::size_t{i} * p.stride;
    if (base + p.layout->desc().texcoord_offset + 8 > vb.size() ||
        base + p.layout->desc().position_offset + 12 > vb.size()) {
      Record("Draw skipped: vertex out of range");
      return;
    }
    float pos[4] = {0, 0, 0, 1}, uv[2];
    std::memcpy(pos, vb.data() + base + p.layout->desc().position_offset, 12);
    std::memcpy(uv, vb.data() + base + p.layout->desc().texcoord_offset, 8);
    float out[4] = {pos[0], pos[1], pos[2], 1};
    if (m != nullptr) {
      // Row vector times a matrix stored column by column.
      for (int j = 0; j < 4; ++j)
        out[j] = pos[0] * m[4 * j] + pos[1] * m[4 * j + 1] + pos[2] * m[4 * j + 2] +
                 pos[3] * m[4 * j + 3];
    }
    // After dividing by w, x maps from -1..1 across the viewport and y is flipped so +1 is the
    // top: in a 2x2 viewport at the origin, (1, -1) lands on (2, 2).
    const float nx = out[0] / out[3], ny = out[1] / out[3];
    sv.push_back({vp.TopLeftX + (nx + 1) * 0.5f * vp.Width,
                  vp.TopLeftY + (1 - ny) * 0.5f * vp.Height, uv[0], uv[1]});
  }
  const PixelStage stage = PixelStageOf(p);
  Texture& rt = p.target->texture();
  const int width = static_cast<int>(rt.desc().Width), height = static_cast<int>(rt.desc().Height);
  // Clip to the viewport and the target.
  const int x_begin = std::max(0, static_cast<int>(std::floor(vp.TopLeftX)));
  const int y_begin = std::max(0, static_cast<int>(std::floor(vp.TopLeftY)));
  const int x_end = std::min(width, static_cast<int>(std::ceil(vp.TopLeftX + vp.Width)));
  const int y_end = std::min(height, static_cast<int>(std::ceil(vp.TopLeftY + vp.Height)));
  for (std::size_t k = 0; k + 2 < sv.size(); ++k) {
    // Every other triangle of a strip is taken in reverse to keep its winding.
    ScreenVertex a = sv[k], b = sv[k + 1], c = sv[k + 2];
    if (k % 2 == 1) std::swap(a, b);
    const float area = Edge(a, b, c.x, c.y);
    if (area <= 0) continue;  // back faces are culled
    const int ty0 = std::max(y_begin, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
    // Adding one past the far side and then clipping gives half-open ranges inside both the
    // viewport and the target.
    const int ty1 = std::min(y_end, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))) + 1);
    const int tx0 = std::max(x_begin, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
    const int tx1 = std::min(x_end, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))) + 1);
    for (int y = ty0; y < ty1; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      if (py < vp.TopLeftY || py >= vp.TopLeftY + vp.Height) continue;
      for (int x = tx0; x < tx1; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        if (px < vp.TopLeftX || px >= vp.TopLeftX + vp.Width) continue;
        const float e0 = Edge(b, c, px, py), e1 = Edge(c, a, px, py), e2 = Edge(a, b, px, py);
        if (!Inside(e0, b, c) || !Inside(e1, c, a) || !Inside(e2, a, b)) continue;
        // Each edge value weighs the vertex opposite it, and the three sum to area: for a = (2,
        // 0), b = (0, 2), c = (0, 0) and centre (0.5, 0.5) they are 1, 1 and 2 over 4, giving
        // 0.25, 0.25 and 0.5.
        const float l0 = e0 / area, l1 = e1 / area, l2 = e2 / area;
        const float u = l0 * a.u + l1 * b.u + l2 * c.u;
        const float v = l0 * a.v + l1 * b.v + l2 * c.v;
        Write(p, rt.bytes() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4,
              Shade(stage, u, v));
      }
    }
  }
}

}  // namespace pelora::d3d11::detail
