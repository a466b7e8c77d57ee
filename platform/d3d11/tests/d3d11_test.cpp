/*
 * Tests the modelled Direct3D 11 and DXGI through their public calls. Rig gives a test a device,
 * immediate context, factory, window and flip-model swap chain whose back buffer 0 has a render
 * target view, after resetting the test control, and releases the view and swap chain before
 * destroying the window. The tests check that a deferred list draws only once executed, that back
 * buffers resize only after their view is let go, that a removed device keeps failing while a new
 * one works, that held fences complete on release, and that the compiler tells sources by name.
 */
#include "platform/d3d11/d3d11.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/d3d11/d3d11_test_control.h"
#include "platform/windows/windows.h"

namespace pelora::d3d11 {
namespace {

using com::ComPtr;

// The vertex shader passes position and texture coordinate through unchanged, and the pixel shader
// returns the t0 sample taken with the s0 sampler.
constexpr char kRgba[] =
    "Texture2D mytexture : register(t0); SamplerState linear_filter : register(s0);\n"
    "struct VS_INPUT { float3 position : POSITION; float2 uv : TEXCOORD; };\n"
    "struct PS_INPUT { float4 position : SV_Position; float2 uv : TEXCOORD; };\n"
    "PS_INPUT vs_main(VS_INPUT i) { PS_INPUT o; o.position = float4(i.position, 1); o.uv = i.uv;"
    " return o; }\n"
    "float4 ps_main(PS_INPUT i) : SV_Target { return mytexture.Sample(linear_filter, i.uv); }\n";

// Default handling only; the test windows need no messages of their own.
win::LRESULT Plain(HWND h, UINT m, win::WPARAM w, win::LPARAM l) {
  return win::DefWindowProcW(h, m, w, l);
}

HWND MakeWindow(int w, int h) {
  // A function-local static runs the class registration once per process, however many rigs are
  // built.
  static const bool once = [] {
    win::RegisterClassExW(win::WNDCLASSEXW{0, Plain, u"D3dTarget"});
    return true;
  }();
  (void)once;
  return win::CreateWindowExW(0, u"D3dTarget", u"", 0, 0, 0, w, h, 0);
}

struct Rig {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> immediate;
  ComPtr<IDXGIFactory2> factory;
  ComPtr<IDXGISwapChain1> swap_chain;
  ComPtr<ID3D11RenderTargetView> target;
  HWND hwnd = 0;

  explicit Rig(UINT w, UINT h) {
    test::Reset();
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, 0, 0, nullptr, 0,
                                D3D11_SDK_VERSION, device.put(), nullptr, immediate.put()),
              win::S_OK);
    EXPECT_EQ(CreateDXGIFactory1(IDXGIFactory2::kIid, factory.put_void()), win::S_OK);
    hwnd = MakeWindow(static_cast<int>(w), static_cast<int>(h));
    DXGI_SWAP_CHAIN_DESC1 desc;
    desc.Width = w;
    desc.Height = h;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.BufferCount = 2;
    // Two buffers under FLIP_DISCARD; the resize test checks that this count survives
    // ResizeBuffers.
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    EXPECT_EQ(factory->CreateSwapChainForHwnd(device.get(), hwnd, &desc, nullptr, nullptr,
                                              swap_chain.put()),
              win::S_OK);
    ComPtr<ID3D11Texture2D> back;
    EXPECT_EQ(swap_chain->GetBuffer(0, ID3D11Texture2D::kIid, back.put_void()), win::S_OK);
    // This view holds back buffer 0, which is why the resize test must release it before
    // ResizeBuffers can succeed.
    EXPECT_EQ(device->CreateRenderTargetView(back.get(), nullptr, target.put()), win::S_OK);
  }
  // The view and swap chain are released before the window they present to is destroyed.
  ~Rig() {
    target.reset();
    swap_chain.reset();
    win::DestroyWindow(hwnd);
  }
};

// A 2x2 picture drawn with the rgba pair through a deferred list.
TEST(D3d11Model, ADeferredPassDrawsOnlyWhenItsListIsExecuted) {
  Rig rig(2, 2);
  ComPtr<ID3DBlob> vs_code, ps_code, errors;
  // sizeof kRgba - 1 drops the terminating null so only the text's characters are passed.
  ASSERT_EQ(
      D3DCompile2(kRgba, sizeof kRgba - 1, "rgba.hlsl", nullptr, nullptr, "vs_main", "vs_5_0",
                  D3DCOMPILE_ENABLE_STRICTNESS, 0, 0, nullptr, 0, vs_code.put(), errors.put()),
      win::S_OK);
  ASSERT_EQ(
      D3DCompile2(kRgba, sizeof kRgba - 1, "rgba.hlsl", nullptr, nullptr, "ps_main", "ps_5_0",
                  D3DCOMPILE_ENABLE_STRICTNESS, 0, 0, nullptr, 0, ps_code.put(), errors.put()),
      win::S_OK);
  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> ps;
  ComPtr<ID3D11InputLayout> layout;
  ASSERT_EQ(rig.device->CreateVertexShader(vs_code->GetBufferPointer(), vs_code->GetBufferSize(),
                                           nullptr, vs.put()),
            win::S_OK);
  ASSERT_EQ(rig.device->CreatePixelShader(ps_code->GetBufferPointer(), ps_code->GetBufferSize(),
                                          nullptr, ps.put()),
            win::S_OK);
  // Position is three floats at byte 0 and the texture coordinate two floats at byte 12, so each
  // vertex is 20 bytes, the stride bound below.
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  ASSERT_EQ(rig.device->CreateInputLayout(elements, 2, vs_code->GetBufferPointer(),
                                          vs_code->GetBufferSize(), layout.put()),
            win::S_OK);
  // Four strip vertices as x, y, z, u, v: bottom-right, bottom-left, top-right and top-left in
  // clip space, with v = 0 at the top, so the two triangles cover the whole 2x2 viewport and the
  // whole texture.
  const float quad[] = {1, -1, 0, 1, 1, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0};
  D3D11_BUFFER_DESC vb_desc{sizeof quad, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER};
  D3D11_SUBRESOURCE_DATA vb_data{quad};
  ComPtr<ID3D11Buffer> vb;
  ASSERT_EQ(rig.device->CreateBuffer(&vb_desc, &vb_data, vb.put()), win::S_OK);
  D3D11_TEXTURE2D_DESC tex_desc;
  tex_desc.Width = tex_desc.Height = 2;
  tex_desc.MipLevels = tex_desc.ArraySize = 1;
  tex_desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  tex_desc.SampleDesc = {1, 0};
  // Dynamic with CPU write access so it can be filled through Map with WRITE_DISCARD.
  tex_desc.Usage = D3D11_USAGE_DYNAMIC;
  tex_desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  tex_desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(rig.device->CreateTexture2D(&tex_desc, nullptr, texture.put()), win::S_OK);
  ComPtr<ID3D11ShaderResourceView> view;
  ASSERT_EQ(rig.device->CreateShaderResourceView(texture.get(), nullptr, view.put()), win::S_OK);
  D3D11_SAMPLER_DESC sampler_desc;
  // Linear filtering with wrap addressing; exact texels are still expected because every sample
  // point falls on a texel centre, leaving no fraction to blend.
  sampler_desc.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  sampler_desc.AddressU = sampler_desc.AddressV = sampler_desc.AddressW =
      D3D11_TEXTURE_ADDRESS_WRAP;
  ComPtr<ID3D11SamplerState> sampler;
  ASSERT_EQ(rig.device->CreateSamplerState(&sampler_desc, sampler.put()), win::S_OK);

  ComPtr<ID3D11DeviceContext> deferred;
  ASSERT_EQ(rig.device->CreateDeferredContext(0, deferred.put()), win::S_OK);
  D3D11_MAPPED_SUBRESOURCE mapped;
  // A deferred context may map a dynamic resource only with WRITE_DISCARD, so plain WRITE must be
  // refused with E_INVALIDARG.
  EXPECT_EQ(deferred->Map(texture.get(), 0, D3D11_MAP_WRITE, 0, &mapped), win::E_INVALIDARG);
  ASSERT_EQ(deferred->Map(texture.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), win::S_OK);
  EXPECT_GT(mapped.RowPitch, 8u) << "rows are padded";
  // Two texels of four bytes per row, in the byte order the B8G8R8A8 texture stores them, so they
  // can be compared directly with presented pixels.
  const std::uint8_t rows[2][8] = {{255, 0, 0, 255, 0, 255, 0, 255},
                                   {0, 0, 255, 255, 9, 9, 9, 255}};
  // Each row is copied at RowPitch rather than at 8 bytes because the mapping pads rows.
  for (int y = 0; y < 2; ++y)
    std::memcpy(static_cast<std::uint8_t*>(mapped.pData) + y * mapped.RowPitch, rows[y], 8);
  deferred->Unmap(texture.get(), 0);
  const float grey[4] = {0.1f, 0.1f, 0.1f, 1};
  const D3D11_VIEWPORT viewport{0, 0, 2, 2, 0, 1};
  const UINT stride = 20, offset = 0;
  ID3D11RenderTargetView* targets[] = {rig.target.get()};
  ID3D11Buffer* vbs[] = {vb.get()};
  ID3D11SamplerState* samplers[] = {sampler.get()};
  ID3D11ShaderResourceView* views[] = {view.get()};
  // Everything from the clear through the draw is only recorded on the deferred context, not run.
  deferred->ClearRenderTargetView(rig.target.get(), grey);
  deferred->RSSetViewports(1, &viewport);
  deferred->OMSetRenderTargets(1, targets, nullptr);
  deferred->IASetVertexBuffers(0, 1, vbs, &stride, &offset);
  deferred->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  deferred->IASetInputLayout(layout.get());
  deferred->VSSetShader(vs.get(), nullptr, 0);
  deferred->PSSetShader(ps.get(), nullptr, 0);
  deferred->PSSetSamplers(0, 1, samplers);
  deferred->PSSetShaderResources(0, 1, views);
  deferred->Draw(4, 0);
  ComPtr<ID3D11CommandList> list;
  ASSERT_EQ(deferred->FinishCommandList(win::FALSE, list.put()), win::S_OK);

  const DXGI_PRESENT_PARAMETERS params{};
  ASSERT_EQ(rig.swap_chain->Present1(1, 0, &params), win::S_OK);
  // Nothing from the list has reached the back buffer yet, so the first byte of pixel (0, 0) is
  // still 0 rather than the clear's grey.
  EXPECT_EQ(test::Presented(rig.hwnd).at(0, 0)[0], 0) << "nothing ran before the list";
  rig.immediate->ExecuteCommandList(list.get(), win::FALSE);
  ASSERT_EQ(rig.swap_chain->Present1(1, 0, &params), win::S_OK);
  const auto image = test::Presented(rig.hwnd);
  ASSERT_EQ(image.width, 2u);
  // Both presents are counted, including the one made before the list ran.
  EXPECT_EQ(image.presents, 2u);
  // Texel centres meet pixel centres: each pixel is its texel.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(0, std::memcmp(image.at(x, y), rows[y] + 4 * x, 4)) << x << "," << y;
}

// ResizeBuffers must fail with INVALID_CALL while the render target view still refers to a back
// buffer, and succeed once that view is released.
TEST(D3d11Model, BackBuffersResizeOnlyOnceNothingHoldsThem) {
  Rig rig(8, 8);
  EXPECT_EQ(rig.swap_chain->ResizeBuffers(0, 4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 0),
            DXGI_ERROR_INVALID_CALL);
  rig.target.reset();
  // A buffer count of 0 keeps the existing count, which the BufferCount check below confirms stays
  // 2.
  EXPECT_EQ(rig.swap_chain->ResizeBuffers(0, 4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 0), win::S_OK);
  DXGI_SWAP_CHAIN_DESC1 desc;
  rig.swap_chain->GetDesc1(&desc);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(desc.BufferCount, 2u);
  // One flip-model swap chain per window.
  ComPtr<IDXGISwapChain1> second;
  EXPECT_EQ(rig.factory->CreateSwapChainForHwnd(rig.device.get(), rig.hwnd, &desc, nullptr, nullptr,
                                                second.put()),
            E_ACCESSDENIED);
}

// After RemoveDevices the old device fails presents and new deferred contexts with DEVICE_REMOVED
// and reports that reason, while a device created afterwards starts with S_OK and works normally.
TEST(D3d11Model, ARemovedDeviceFailsUntilANewOneIsMade) {
  Rig rig(4, 4);
  test::RemoveDevices();
  const DXGI_PRESENT_PARAMETERS params{};
  EXPECT_EQ(rig.swap_chain->Present1(1, 0, &params), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(rig.device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
  ComPtr<ID3D11DeviceContext> deferred;
  EXPECT_EQ(rig.device->CreateDeferredContext(0, deferred.put()), DXGI_ERROR_DEVICE_REMOVED);
  ComPtr<ID3D11Device> fresh;
  // No immediate context is asked for here, so null is passed for it.
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, 0, 0, nullptr, 0,
                              D3D11_SDK_VERSION, fresh.put(), nullptr, nullptr),
            win::S_OK);
  EXPECT_EQ(fresh->GetDeviceRemovedReason(), win::S_OK);
  EXPECT_EQ(fresh->CreateDeferredContext(0, deferred.put()), win::S_OK);
}

// While fences are held, Signal succeeds but the completed value stays at 0; on release it becomes
// the signalled value in one step.
TEST(D3d11Model, HeldFencesCompleteWhenLetGo) {
  Rig rig(2, 2);
  ComPtr<ID3D11Device5> device5;
  ASSERT_EQ(rig.device->QueryInterface(ID3D11Device5::kIid, device5.put_void()), win::S_OK);
  ComPtr<ID3D11DeviceContext4> context4;
  ASSERT_EQ(rig.immediate->QueryInterface(ID3D11DeviceContext4::kIid, context4.put_void()),
            win::S_OK);
  ComPtr<ID3D11Fence> fence;
  ASSERT_EQ(device5->CreateFence(0, D3D11_FENCE_FLAG_NONE, ID3D11Fence::kIid, fence.put_void()),
            win::S_OK);
  test::HoldFences(true);
  // A value above 2^32 checks that all 64 bits survive, not just the low 5.
  const UINT64 big = (UINT64{1} << 32) + 5;
  EXPECT_EQ(context4->Signal(fence.get(), big), win::S_OK);
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  test::HoldFences(false);
  EXPECT_EQ(fence->GetCompletedValue(), big);
}

// Sources are told apart by the name given to D3DCompile2: an unknown name fails with "unknown
// source" in the error blob, and a known name whose declarations the text lacks also fails.
TEST(D3d11Model, TheCompilerKnowsSourcesByNameAndChecksTheirDeclarations) {
  ComPtr<ID3DBlob> code, errors;
  EXPECT_EQ(D3DCompile2(kRgba, sizeof kRgba - 1, "other.hlsl", nullptr, nullptr, "ps_main",
                        "ps_5_0", 0, 0, 0, nullptr, 0, code.put(), errors.put()),
            win::E_FAIL);
  ASSERT_TRUE(errors);
  EXPECT_NE(
      std::string(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize())
          .find("unknown source"),
      std::string::npos);
  // The rgba text lacks what the nv12 pixel shader reads.
  EXPECT_EQ(D3DCompile2(kRgba, sizeof kRgba - 1, "nv12.hlsl", nullptr, nullptr, "ps_main", "ps_5_0",
                        0, 0, 0, nullptr, 0, code.put(), errors.put()),
            win::E_FAIL);
  // The pixel entry point compiled under a vertex profile must fail.
  EXPECT_EQ(D3DCompile2(kRgba, sizeof kRgba - 1, "rgba.hlsl", nullptr, nullptr, "ps_main", "vs_5_0",
                        0, 0, 0, nullptr, 0, code.put(), errors.put()),
            win::E_FAIL);
}

}  // namespace
}  // namespace pelora::d3d11
