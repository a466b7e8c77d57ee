// The HLSL compiler of the model: it knows the renderer's four sources by
// name, checks that a text declares what that source's shaders read, and
// gives bytecode that names the source and the profile.
#include <cstring>
#include <string_view>

#include "platform/d3d11/objects.h"

namespace pelora::d3d11::detail {
namespace {

// Every bytecode blob begins with this tag, which ReadBytecode checks before it reads anything
// else.
constexpr std::string_view kMagic = "pelora-hlsl";

// Carries both error messages and bytecode as one string. GetBufferPointer points into that
// string, so the pointer stays usable only while the blob is alive.
class Blob final : public Obj<ID3DBlob> {
 public:
  explicit Blob(std::string bytes) : bytes_(std::move(bytes)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {ID3DBlob::kIid});
  }
  void* GetBufferPointer() override { return bytes_.data(); }
  SIZE_T GetBufferSize() override { return bytes_.size(); }

 private:
  std::string bytes_;
};

struct ShaderSource {
  std::string_view name;
  ShaderKind kind;
  // Substrings this source's text must contain, in addition to kCommon.
  std::initializer_list<std::string_view> needs;
};

// Checked first for every source, including empty.hlsl, so even a source with no needs of its own
// must mention these.
constexpr std::string_view kCommon[] = {"float3", "POSITION",    "float2",  "TEXCOORD",
                                        "float4", "SV_Position", "vs_main", "ps_main"};

// Each kind is written into bytecode as a single digit. ReadBytecode accepts only '0' to '3', so
// every ShaderKind used here must have a value from 0 to 3.
const ShaderSource kSources[] = {
    {"empty.hlsl", ShaderKind::kEmpty, {}},
    {"rgba.hlsl",
     ShaderKind::kRgba,
     {"mytexture", "register(t0)", "linear_filter", "register(s0)"}},
    {"nv12.hlsl",
     ShaderKind::kNv12,
     {"RotationV", "register(b0)", "gRotation", "ColorConv", "register(b1)", "yuv2rgb_r",
      "yuv2rgb_g", "yuv2rgb_b", "luminance_texture", "register(t0)", "chrominance_texture",
      "register(t1)", "linear_filter", "register(s0)", "saturate"}},
    {"i420.hlsl",
     ShaderKind::kI420,
     {"RotationV", "register(b0)", "gRotation", "ColorConv", "register(b1)", "yuv2rgb_r",
      "yuv2rgb_g", "yuv2rgb_b", "y_texture", "register(t0)", "u_texture", "register(t1)",
      "v_texture", "register(t2)", "linear_filter", "register(s0)", "saturate"}},
};

// Always returns E_FAIL. The message blob is made only when the caller passed a place for it.
HRESULT Fail(ID3DBlob** errors, std::string message) {
  if (errors) *errors = new Blob(std::move(message));
  return win::E_FAIL;
}

}  // namespace

// Reads back what D3DCompile2 writes. It returns false on null code, a wrong tag or fewer than 15
// bytes, and kind and profile are set only on success.
bool ReadBytecode(const void* code, SIZE_T length, ShaderKind& kind, std::string& profile) {
  if (code == nullptr) return false;
  const std::string_view text(static_cast<const char*>(code), length);
  // "pelora-hlsl <kind> <profile>"
  if (text.substr(0, kMagic.size()) != kMagic || text.size() < kMagic.size() + 4) return false;
  // The tag is 11 characters long, so the kind digit sits at index 12 and the profile starts at
  // index 14. The length check guarantees both exist; the separating spaces are not checked.
  const char k = text[kMagic.size() + 1];
  if (k < '0' || k > '3') return false;
  kind = static_cast<ShaderKind>(k - '0');
  profile = std::string(text.substr(kMagic.size() + 3));
  return true;
}

}  // namespace pelora::d3d11::detail

namespace pelora::d3d11 {

using namespace detail;

// Defines, include handler, flags and secondary data are ignored. The text is judged only by
// substring search against the tables above.
HRESULT D3DCompile2(const void* source, SIZE_T length, const char* source_name, const void*, void*,
                    const char* entry_point, const char* target, UINT, UINT, UINT, const void*,
                    SIZE_T, ID3DBlob** code, ID3DBlob** errors) {
  // Both outputs are cleared before any check, so every failure leaves them null unless an error
  // blob is made.
  if (code) *code = nullptr;
  if (errors) *errors = nullptr;
  if (code == nullptr || source == nullptr || entry_point == nullptr || target == nullptr)
    return win::E_INVALIDARG;
  // The injected failure is tested only after the argument checks, so bad arguments still report
  // E_INVALIDARG.
  if (HRESULT hr = Fault("D3DCompile2"); win::FAILED(hr))
    return Fail(errors, "injected compiler failure");
  // A null name becomes empty, which matches no entry in kSources and so fails as an unknown
  // source.
  const std::string_view name = source_name ? source_name : "";
  const ShaderSource* known = nullptr;
  for (const auto& s : kSources)
    if (s.name == name) known = &s;
  if (known == nullptr) return Fail(errors, std::string(name) + ": unknown source");
  const std::string_view text(static_cast<const char*>(source), length);
  // find accepts a match anywhere in the text, even inside a comment. Only the first missing item
  // is reported.
  for (std::string_view need : kCommon)
    if (text.find(need) == std::string_view::npos)
      return Fail(errors, std::string(name) + ": missing '" + std::string(need) + "'");
  for (std::string_view need : known->needs)
    if (text.find(need) == std::string_view::npos)
      return Fail(errors, std::string(name) + ": missing '" + std::string(need) + "'");
  const std::string_view entry = entry_point, profile = target;
  // The entry point and the profile must agree with each other; the source's kind plays no part in
  // this check.
  if (!((entry == "vs_main" && profile == "vs_5_0") || (entry == "ps_main" && profile == "ps_5_0")))
    return Fail(errors, std::string(name) + ": no entry point " + std::string(entry) + " for " +
                            std::string(profile));
  *code =
      new Blob(std::string(kMagic) + " " + static_cast<char>('0' + static_cast<int>(known->kind)) +
               " " + std::string(profile));
  // For example, a source whose kind value is 2, compiled with target ps_5_0, yields "pelora-hlsl
  // 2 ps_5_0", which ReadBytecode splits back into kind 2 and profile "ps_5_0".
  return win::S_OK;
}

}  // namespace pelora::d3d11
