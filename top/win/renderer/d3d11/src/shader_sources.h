// The renderer's HLSL sources, compiled from memory under their names.
#pragma once

#include <string_view>

namespace velto::shaders {

extern const std::string_view kEmpty;  // "empty.hlsl"
extern const std::string_view kRgba;   // "rgba.hlsl"
extern const std::string_view kNv12;   // "nv12.hlsl"
extern const std::string_view kI420;   // "i420.hlsl"

}  // namespace velto::shaders
