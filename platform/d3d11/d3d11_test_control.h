// What tests set and read of the Direct3D 11 model. Never included by the
// code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d11/d3d11.h"

namespace pelora::d3d11::test {

struct Adapter {
  std::u16string description;
  UINT flags = 0;                // DXGI_ADAPTER_FLAG_SOFTWARE for a software adapter
  HRESULT create_result = 0;     // what D3D11CreateDevice gives on it
  bool high_performance = true;  // a discrete GPU: first for high performance, last for power
};

// The adapters in the system's order; one hardware adapter by default.
void SetAdapters(std::vector<Adapter> adapters);
// Whether CreateDXGIFactory1 gives IDXGIFactory6 (true by default).
void SetFactory6Available(bool available);

// The next `times` calls of `call` fail with `result`. Calls: "CreateDXGIFactory1",
// "D3D11CreateDevice", "CreateSwapChainForHwnd", "GetBuffer", "ResizeBuffers",
// "Present1", "CreateTexture2D", "CreateShaderResourceView",
// "CreateRenderTargetView", "CreateBuffer", "CreateBlendState",
// "CreateSamplerState", "CreateInputLayout", "CreateVertexShader",
// "CreatePixelShader", "CreateDeferredContext", "CreateFence", "Map",
// "FinishCommandList", "Signal", "D3DCompile2", and "QueryInterface
// ID3D11DeviceContext4" / "QueryInterface ID3D11Device5" (E_NOINTERFACE).
void FailCall(const std::string& call, HRESULT result, int times = 1);

// While held, signals wait and fences keep their completed values, as when
// the GPU has not got there yet.
void HoldFences(bool hold);

// Every device made so far is removed: its calls give `reason` (Present1,
// Map, Signal, creation calls, GetDeviceRemovedReason). Devices made later
// are sound.
void RemoveDevices(HRESULT reason = DXGI_ERROR_DEVICE_REMOVED);

// The last image presented into a window, rows top down, 4 bytes a pixel in
// B, G, R, A order; empty before the first present.
struct Image {
  UINT width = 0;
  UINT height = 0;
  std::vector<std::uint8_t> bgra;
  std::uint64_t presents = 0;
  std::uint64_t device = 0;  // serial number of the presenting device
  const std::uint8_t* at(UINT x, UINT y) const { return &bgra[(y * width + x) * 4]; }
};
Image Presented(HWND hwnd);

// Writes a texture's bytes directly (plane after plane, rows tight), as
// another device sharing it would.
void WriteTexture(ID3D11Texture2D* texture, const std::vector<std::uint8_t>& bytes);

// One line per recorded call of interest ("D3D11CreateDevice <adapter>",
// "Present1 <sync> <flags>", "Map <resource> <type>", ...).
std::vector<std::string> Calls();
void ClearCalls();

// Back to defaults: adapters, factory, faults, fences held, calls.
void Reset();

}  // namespace pelora::d3d11::test
