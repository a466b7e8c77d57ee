/*
 * Compiles the renderer's HLSL shader pairs and owns state that the video renders share: an input
 * layout and two constant buffers. One buffer holds a 4 by 4 rotation matrix and the other three
 * rows of YUV-to-RGB factors. Make builds all of it or returns null with error set. While
 * recording, the renders call UpdateRotation and UpdateColorConversion on their own deferred
 * contexts, so both uploads and bindings go into the pass being built.
 */
#include "top/win/renderer/d3d11/src/shader_manager.h"

#include <cmath>
#include <string>

#include "top/win/renderer/d3d11/src/render_log.h"
#include "top/win/renderer/d3d11/src/shader_sources.h"

namespace velto {
namespace {

constexpr const char* kLogFile = "top/win/renderer/d3d11/src/shader_manager";

// s scales luma and o is the luma offset. vr, ug, vg and ub are the chroma factors named by the
// output and input they join, as ColorRows shows: vr is V's share in red.
struct ColorFactors {
  float s, o, vr, ug, vg, ub;
};

// BT.601 and BT.709, limited and full range; limited chroma factors are the
// full ones times 255/224.
constexpr ColorFactors kBt601Limited{1.164383f,  16.0f / 255.0f, 1.596027f,
                                     -0.391762f, -0.812968f,     2.017232f};
constexpr ColorFactors kBt601Full{1.0f, 0.0f, 1.402f, -0.344136f, -0.714136f, 1.772f};
constexpr ColorFactors kBt709Limited{1.164383f,  16.0f / 255.0f, 1.792741f,
                                     -0.213249f, -0.532909f,     2.112402f};
constexpr ColorFactors kBt709Full{1.0f, 0.0f, 1.5748f, -0.187324f, -0.468124f, 1.8556f};

// The buffer has default usage and no initial data, so its contents come only from
// UpdateSubresource. On failure the null buffer is returned with error set.
ComPtr<ID3D11Buffer> ConstantBuffer(ID3D11Device* device, UINT bytes, std::error_code& error) {
  D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  ComPtr<ID3D11Buffer> buffer;
  if (HRESULT hr = device->CreateBuffer(&desc, nullptr, buffer.put()); pelora::win::FAILED(hr))
    error = D3dError(hr);
  return buffer;
}

}  // namespace

std::shared_ptr<ShaderManager> ShaderManager::Make(ID3D11Device* device, std::error_code& error) {
  if (device == nullptr) {
    error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  auto m = std::make_shared<ShaderManager>();
  ComPtr<ID3DBlob> vs_code, ps_code;
  struct Source {
    std::string_view name;
    std::string_view text;
    Pair* pair;
  };
  // Each entry is compiled twice from the same source text, once per entry point.
  const Source sources[] = {{"empty.hlsl", shaders::kEmpty, &m->empty_},
                            {"nv12.hlsl", shaders::kNv12, &m->nv12_},
                            {"rgba.hlsl", shaders::kRgba, &m->rgba_},
                            {"i420.hlsl", shaders::kI420, &m->i420_}};
  // The first failure stops Make and returns null.
  for (const auto& s : sources) {
    m->CreateVertexShader(device, s.name, s.text, vs_code, s.pair->vs, error);
    if (error) return nullptr;
    m->CreatePixelShader(device, s.name, s.text, ps_code, s.pair->ps, error);
    if (error) return nullptr;
  }
  // The last vertex bytecode kept is i420's.
  m->CreateInputLayout(device, vs_code.get(), error);
  if (error) return nullptr;
  // 64 bytes hold the 16 floats of the rotation matrix and 48 bytes the 12 floats of the color
  // rows, the sizes UpdateRotation and UpdateColorConversion upload.
  m->rotation_ = ConstantBuffer(device, 64, error);
  if (error) return nullptr;
  m->color_ = ConstantBuffer(device, 48, error);
  if (error) return nullptr;
  return m;
}

void ShaderManager::CompileShader(std::string_view name, std::string_view text, const char* entry,
                                  const char* profile, ComPtr<ID3DBlob>& code,
                                  std::error_code& error) {
  ComPtr<ID3DBlob> compiled, messages;
  const std::string source_name(name);
  // Compilation is strict against the shader model 5.0 profiles, and the messages blob carries the
  // compiler's diagnostics.
  HRESULT hr =
      D3DCompile2(text.data(), text.size(), source_name.c_str(), nullptr, nullptr, entry, profile,
                  D3DCOMPILE_ENABLE_STRICTNESS, 0, 0, nullptr, 0, compiled.put(), messages.put());
  if (pelora::win::FAILED(hr)) {
    RENDER_LOG(kError, "D3D11: Failed to compile shader: {}", source_name);
    if (messages) {
      RENDER_LOG(kError, "D3D11: With message: {}",
                 std::string_view(static_cast<const char*>(messages->GetBufferPointer()),
                                  messages->GetBufferSize()));
    }
    error = D3dError(hr);
    return;
  }
  // code is replaced only on success.
  code = std::move(compiled);
}

void ShaderManager::CreateVertexShader(ID3D11Device* device, std::string_view name,
                                       std::string_view text, ComPtr<ID3DBlob>& code,
                                       ComPtr<ID3D11VertexShader>& shader, std::error_code& error) {
  CompileShader(name, text, "vs_main", "vs_5_0", code, error);
  if (error) return;
  if (HRESULT hr = device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(),
                                              nullptr, shader.put());
      pelora::win::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
  }
}

void ShaderManager::CreatePixelShader(ID3D11Device* device, std::string_view name,
                                      std::string_view text, ComPtr<ID3DBlob>& code,
                                      ComPtr<ID3D11PixelShader>& shader, std::error_code& error) {
  CompileShader(name, text, "ps_main", "ps_5_0", code, error);
  if (error) return;
  if (HRESULT hr = device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(),
                                             nullptr, shader.put());
      pelora::win::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
  }
  // The pixel bytecode is dropped, while the vertex bytecode stays in Make's variable for the
  // input layout.
  code.reset();
}

void ShaderManager::CreateInputLayout(ID3D11Device* device, ID3DBlob* code,
                                      std::error_code& error) {
  // Position is three floats at offset 0 and the texture coordinate is two floats at offset 12,
  // giving 20 bytes per vertex, the stride the video render binds.
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  // The layout is checked against the input signature of the vertex bytecode passed in.
  if (HRESULT hr = device->CreateInputLayout(elements, 2, code->GetBufferPointer(),
                                             code->GetBufferSize(), input_layout_.put());
      pelora::win::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
  }
}

std::array<float, 16> ShaderManager::RotationMatrix(int rotation, bool not_mirrored) {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Any other rotation gives the identity, including 0 and values that are not quarter turns.
  if (rotation != 90 && rotation != 180 && rotation != 270) return m;
  constexpr float kPi = 3.14159265358979323846f;
  const float s = not_mirrored ? -1.0f : 1.0f;
  // Example: rotation 270, not mirrored, gives s of -1 and an angle of -3π/2, so cos is about 0
  // and sin about 1. Mirroring flips the sign and so the direction of the turn.
  const float a = s * static_cast<float>(rotation / 90) * (kPi / 2.0f);
  const float c = std::cos(a), n = std::sin(a);
  m[0] = c;
  m[1] = -n;
  m[4] = n;
  m[5] = c;
  return m;
}

std::array<float, 12> ShaderManager::ColorRows(VideoColorInfo info) {
  // space 2 selects the BT.709 factors and range 2 the full-range ones; every other value falls
  // back to BT.601 and limited range.
  const bool bt709 = info.space == 2;
  const bool full = info.range == 2;
  const ColorFactors& f =
      bt709 ? (full ? kBt709Full : kBt709Limited) : (full ? kBt601Full : kBt601Limited);
  // Each row holds the factors for Y, U and V and then a constant that removes the luma offset and
  // the chroma midpoint 128/255. Example, limited BT.601 red: -(1.596027 × 0.50196 + 1.164383 ×
  // 0.062745) ≈ -0.8742.
  constexpr float c = 128.0f / 255.0f;
  return {f.s, 0,    f.vr, -(f.vr * c + f.s * f.o),
          f.s, f.ug, f.vg, -(f.vg * c + (f.ug * c + f.s * f.o)),
          f.s, f.ub, 0,    -(f.ub * c + f.s * f.o)};
}

void ShaderManager::UpdateRotation(ID3D11DeviceContext* context, int rotation, bool not_mirrored) {
  const auto m = RotationMatrix(rotation, not_mirrored);
  // With the deferred context the video render passes, the upload is recorded into its pass
  // instead of written at once.
  context->UpdateSubresource(rotation_.get(), 0, nullptr, m.data(), 0, 0);
  ID3D11Buffer* buffers[] = {rotation_.get()};
  context->VSSetConstantBuffers(0, 1, buffers);
}

void ShaderManager::UpdateColorConversion(ID3D11DeviceContext* context, VideoColorInfo info) {
  const auto rows = ColorRows(info);
  context->UpdateSubresource(color_.get(), 0, nullptr, rows.data(), 0, 0);
  ID3D11Buffer* buffers[] = {color_.get()};
  // The color rows go to pixel-shader slot 1, while the rotation uses vertex-shader slot 0.
  context->PSSetConstantBuffers(1, 1, buffers);
}

}  // namespace velto
