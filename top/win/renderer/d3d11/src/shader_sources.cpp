/*
 * Holds four HLSL programs as raw string literals, each with a vs_main and a ps_main entry point.
 * All four share the same vertex input (float3 POSITION, float2 TEXCOORD) and the same
 * interpolants, so one input layout fits every program. The empty and RGBA programs pass positions
 * through unchanged. The NV12 and I420 programs multiply the position by a 4x4 matrix at b0 and
 * turn sampled YUV into RGB with three float4 rows at b1. Texture slots start at t0, and the one
 * sampler sits at s0.
 */
#include "top/win/renderer/d3d11/src/shader_sources.h"

namespace velto::shaders {

// Draws solid white and binds no textures or constant buffers.
const std::string_view kEmpty = R"(struct VS_INPUT {
  float3 position : POSITION;
  float2 uv : TEXCOORD;
};
struct PS_INPUT {
  float4 position : SV_Position;
  float2 uv : TEXCOORD;
};
PS_INPUT vs_main(VS_INPUT input) {
  PS_INPUT output;
  output.position = float4(input.position, 1.0f);
  output.uv = input.uv;
  return output;
}
float4 ps_main(PS_INPUT input) : SV_Target {
  return float4(1.0f, 1.0f, 1.0f, 1.0f);
}
)";

// Samples t0 directly, with no rotation or colour conversion.
const std::string_view kRgba = R"(Texture2D mytexture : register(t0);
SamplerState linear_filter : register(s0);
struct VS_INPUT {
  float3 position : POSITION;
  float2 uv : TEXCOORD;
};
struct PS_INPUT {
  float4 position : SV_Position;
  float2 uv : TEXCOORD;
};
PS_INPUT vs_main(VS_INPUT input) {
  PS_INPUT output;
  output.position = float4(input.position, 1.0f);
  output.uv = input.uv;
  return output;
}
float4 ps_main(PS_INPUT input) : SV_Target {
  return mytexture.Sample(linear_filter, input.uv);
}
)";

// Luma comes from the red channel of t0, and U and V come from the red and green channels of t1.
// With t = (y, u, v, 1), the fourth column of each conversion row acts as a constant offset. For
// example, the row (1, 0, 0, 0) passes y through unchanged, and saturate clamps each channel to
// 0..1.
const std::string_view kNv12 = R"(cbuffer RotationV : register(b0) {
  float4x4 gRotation;
};
cbuffer ColorConv : register(b1) {
  float4 yuv2rgb_r;
  float4 yuv2rgb_g;
  float4 yuv2rgb_b;
};
Texture2D luminance_texture : register(t0);
Texture2D chrominance_texture : register(t1);
SamplerState linear_filter : register(s0);
struct VS_INPUT {
  float3 position : POSITION;
  float2 uv : TEXCOORD;
};
struct PS_INPUT {
  float4 position : SV_Position;
  float2 uv : TEXCOORD;
};
PS_INPUT vs_main(VS_INPUT input) {
  PS_INPUT output;
  output.position = mul(float4(input.position, 1.0f), gRotation);
  output.uv = input.uv;
  return output;
}
float4 ps_main(PS_INPUT input) : SV_Target {
  float y = luminance_texture.Sample(linear_filter, input.uv).r;
  float2 uv = chrominance_texture.Sample(linear_filter, input.uv).rg;
  float4 t = float4(y, uv.x, uv.y, 1.0f);
  return float4(saturate(dot(yuv2rgb_r, t)), saturate(dot(yuv2rgb_g, t)),
                saturate(dot(yuv2rgb_b, t)), 1.0f);
}
)";

// The cbuffer layout matches the NV12 program, so the same b0 and b1 buffers serve both.
// mul(float4, gRotation) treats the position as a row vector, so the matrix is read row by row.
// Only the chroma source differs: U and V each come from their own single-channel texture at t1
// and t2.
const std::string_view kI420 = R"(cbuffer RotationV : register(b0) {
  float4x4 gRotation;
};
cbuffer ColorConv : register(b1) {
  float4 yuv2rgb_r;
  float4 yuv2rgb_g;
  float4 yuv2rgb_b;
};
Texture2D y_texture : register(t0);
Texture2D u_texture : register(t1);
Texture2D v_texture : register(t2);
SamplerState linear_filter : register(s0);
struct VS_INPUT {
  float3 position : POSITION;
  float2 uv : TEXCOORD;
};
struct PS_INPUT {
  float4 position : SV_Position;
  float2 uv : TEXCOORD;
};
PS_INPUT vs_main(VS_INPUT input) {
  PS_INPUT output;
  output.position = mul(float4(input.position, 1.0f), gRotation);
  output.uv = input.uv;
  return output;
}
float4 ps_main(PS_INPUT input) : SV_Target {
  float y = y_texture.Sample(linear_filter, input.uv).r;
  float u = u_texture.Sample(linear_filter, input.uv).r;
  float v = v_texture.Sample(linear_filter, input.uv).r;
  float4 t = float4(y, u, v, 1.0f);
  return float4(saturate(dot(yuv2rgb_r, t)), saturate(dot(yuv2rgb_g, t)),
                saturate(dot(yuv2rgb_b, t)), 1.0f);
}
)";

}  // namespace velto::shaders
