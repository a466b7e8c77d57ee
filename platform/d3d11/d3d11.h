// Direct3D 11 and DXGI as the renderer calls them: the factories with their
// adapters, devices with immediate and deferred contexts, command lists,
// fences, textures, buffers and views, shaders compiled from HLSL text by
// source name, and flip-model swap chains on windows of the window model.
// Recorded passes are replayed on the CPU, so presented pixels can be read
// back (d3d11_test_control.h). Interface ids are the model's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/windows/types.h"

namespace pelora::d3d11 {

using com::IID;
using com::IUnknown;
using com::REFIID;
using com::ULONG;
using win::BOOL;
using win::HRESULT;
using win::HWND;
using win::UINT;
using UINT64 = std::uint64_t;
using UINT8 = std::uint8_t;
using FLOAT = float;
using SIZE_T = std::size_t;

// The casts turn the unsigned bit patterns into HRESULT, whose high bit set marks a failure code.
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// FinishCommandList returns this when given no place to store the list.
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
// FinishCommandList returns this on an immediate context, or when asked to restore deferred state.
inline constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
inline constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
// Context calls compare against the device's stored removed value: Map, FinishCommandList and
// Signal return it when it is a failure, and ExecuteCommandList then does nothing.
inline constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005u);
inline constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = static_cast<HRESULT>(0x887A0006u);
inline constexpr HRESULT DXGI_ERROR_DEVICE_RESET = static_cast<HRESULT>(0x887A0007u);

// Only these formats exist in the model; each value is fixed by the enum, not by the order of its
// members.
enum DXGI_FORMAT : UINT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R8G8_UNORM = 49,
  DXGI_FORMAT_R8_UNORM = 61,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
  // Context::Map refuses textures of this format.
  DXGI_FORMAT_NV12 = 103,
};

// Listed in the levels array passed to D3D11CreateDevice; the chosen one comes back through its
// level argument.
enum D3D_FEATURE_LEVEL : UINT {
  D3D_FEATURE_LEVEL_11_0 = 0xb000,
  D3D_FEATURE_LEVEL_11_1 = 0xb100,
  D3D_FEATURE_LEVEL_12_0 = 0xc000,
};
enum D3D_DRIVER_TYPE : UINT { D3D_DRIVER_TYPE_UNKNOWN = 0, D3D_DRIVER_TYPE_HARDWARE = 1 };
// Passed as D3D11CreateDevice's sdk_version argument.
inline constexpr UINT D3D11_SDK_VERSION = 7;

// --- DXGI ---

inline constexpr UINT DXGI_ADAPTER_FLAG_SOFTWARE = 2;
// Filled by IDXGIAdapter1::GetDesc1. Description is a fixed UTF-16 array, and Flags holds bits
// such as DXGI_ADAPTER_FLAG_SOFTWARE.
struct DXGI_ADAPTER_DESC1 {
  char16_t Description[128] = {};
  UINT VendorId = 0;
  UINT DeviceId = 0;
  UINT SubSysId = 0;
  UINT Revision = 0;
  SIZE_T DedicatedVideoMemory = 0;
  SIZE_T DedicatedSystemMemory = 0;
  SIZE_T SharedSystemMemory = 0;
  UINT Flags = 0;
};

// Chooses the adapter order for IDXGIFactory6::EnumAdapterByGpuPreference.
enum DXGI_GPU_PREFERENCE : UINT {
  DXGI_GPU_PREFERENCE_UNSPECIFIED = 0,
  DXGI_GPU_PREFERENCE_MINIMUM_POWER = 1,
  DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE = 2,
};

// Both members default to zero, so a description that wants a sample count must set Count itself.
struct DXGI_SAMPLE_DESC {
  UINT Count = 0;
  UINT Quality = 0;
};
inline constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
enum DXGI_SCALING : UINT { DXGI_SCALING_STRETCH = 0, DXGI_SCALING_NONE = 1 };
enum DXGI_SWAP_EFFECT : UINT { DXGI_SWAP_EFFECT_DISCARD = 0, DXGI_SWAP_EFFECT_FLIP_DISCARD = 4 };
enum DXGI_ALPHA_MODE : UINT { DXGI_ALPHA_MODE_UNSPECIFIED = 0 };
// Given to CreateSwapChainForHwnd and filled by IDXGISwapChain1::GetDesc1. Every member defaults
// to zero or its enum's zero value.
struct DXGI_SWAP_CHAIN_DESC1 {
  UINT Width = 0;
  UINT Height = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  BOOL Stereo = 0;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage = 0;
  UINT BufferCount = 0;
  DXGI_SCALING Scaling = DXGI_SCALING_STRETCH;
  DXGI_SWAP_EFFECT SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  DXGI_ALPHA_MODE AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  UINT Flags = 0;
};
struct DXGI_RATIONAL {
  UINT Numerator = 0;
  UINT Denominator = 0;
};
// Optional extra description for CreateSwapChainForHwnd, beside the main one.
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC {
  DXGI_RATIONAL RefreshRate;
  UINT ScanlineOrdering = 0;
  UINT Scaling = 0;
  BOOL Windowed = 0;
};
// The dirty and scroll members are untyped pointers with a count; all default to empty.
struct DXGI_PRESENT_PARAMETERS {
  UINT DirtyRectsCount = 0;
  void* pDirtyRects = nullptr;
  void* pScrollRect = nullptr;
  void* pScrollOffset = nullptr;
};

class IDXGIAdapter1 : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a0001, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x01}};
  virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
};

// GetBuffer returns a surface through riid and an untyped out pointer, in the QueryInterface
// style, rather than as a typed pointer.
class IDXGISwapChain1 : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a0002, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x02}};
  virtual HRESULT GetBuffer(UINT buffer, REFIID riid, void** surface) = 0;
  virtual HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                UINT flags) = 0;
  virtual HRESULT Present1(UINT sync_interval, UINT flags,
                           const DXGI_PRESENT_PARAMETERS* parameters) = 0;
  virtual HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) = 0;
};

// Each factory interface derives from the one before, so an IDXGIFactory6 pointer also serves
// where IDXGIFactory1 or IDXGIFactory2 is expected, while each keeps its own kIid for
// QueryInterface.
class IDXGIFactory1 : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a0003, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x03}};
  virtual HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
};

class IDXGIFactory2 : public IDXGIFactory1 {
 public:
  static constexpr IID kIid{0x5e1a0004, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x04}};
  virtual HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND hwnd,
                                         const DXGI_SWAP_CHAIN_DESC1* desc,
                                         const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreen,
                                         IUnknown* restrict_to_output,
                                         IDXGISwapChain1** swap_chain) = 0;
};

class IDXGIFactory6 : public IDXGIFactory2 {
 public:
  static constexpr IID kIid{0x5e1a0005, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x05}};
  // Unlike EnumAdapters1, this returns the adapter through riid and an untyped pointer.
  virtual HRESULT EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference,
                                             REFIID riid, void** adapter) = 0;
};

// riid names the factory interface wanted back through factory.
HRESULT CreateDXGIFactory1(REFIID riid, void** factory);

// --- Direct3D 11 resources and state objects ---

enum D3D11_USAGE : UINT {
  // Context::Map accepts only DYNAMIC textures, and UpdateSubresource writes only DEFAULT buffers.
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};
// Bind flags are bits combined with OR into a description's BindFlags.
inline constexpr UINT D3D11_BIND_VERTEX_BUFFER = 0x1;
inline constexpr UINT D3D11_BIND_CONSTANT_BUFFER = 0x4;
inline constexpr UINT D3D11_BIND_SHADER_RESOURCE = 0x8;
inline constexpr UINT D3D11_BIND_RENDER_TARGET = 0x20;
// A bit for CPUAccessFlags, not BindFlags.
inline constexpr UINT D3D11_CPU_ACCESS_WRITE = 0x10000;

struct D3D11_BUFFER_DESC {
  // UpdateSubresource copies exactly this many bytes from its data pointer.
  UINT ByteWidth = 0;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0;
  UINT CPUAccessFlags = 0;
  UINT MiscFlags = 0;
  UINT StructureByteStride = 0;
};
// Usage and Format are what Context::Map checks before it hands out a mapping.
struct D3D11_TEXTURE2D_DESC {
  UINT Width = 0;
  UINT Height = 0;
  UINT MipLevels = 0;
  UINT ArraySize = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0;
  UINT CPUAccessFlags = 0;
  UINT MiscFlags = 0;
};
// Initial contents for CreateBuffer and CreateTexture2D, with the pitches describing the caller's
// layout.
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem = nullptr;
  UINT SysMemPitch = 0;
  UINT SysMemSlicePitch = 0;
};

enum D3D11_SRV_DIMENSION : UINT { D3D11_SRV_DIMENSION_TEXTURE2D = 4 };
struct D3D11_TEX2D_SRV {
  UINT MostDetailedMip = 0;
  UINT MipLevels = 0;
};
// Only the 2D texture view dimension exists here, and it is the default.
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  D3D11_SRV_DIMENSION ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  D3D11_TEX2D_SRV Texture2D;
};

enum D3D11_BLEND : UINT {
  D3D11_BLEND_ZERO = 1,
  D3D11_BLEND_ONE = 2,
  D3D11_BLEND_SRC_ALPHA = 5,
  D3D11_BLEND_INV_SRC_ALPHA = 6,
  D3D11_BLEND_DEST_ALPHA = 7,
  D3D11_BLEND_INV_DEST_ALPHA = 8,
};
enum D3D11_BLEND_OP : UINT { D3D11_BLEND_OP_ADD = 1 };
inline constexpr UINT8 D3D11_COLOR_WRITE_ENABLE_ALL = 0x0F;
// Per-target blending; RenderTargetWriteMask uses D3D11_COLOR_WRITE_ENABLE_ALL to write every
// channel.
struct D3D11_RENDER_TARGET_BLEND_DESC {
  BOOL BlendEnable = 0;
  D3D11_BLEND SrcBlend{};
  D3D11_BLEND DestBlend{};
  D3D11_BLEND_OP BlendOp{};
  D3D11_BLEND SrcBlendAlpha{};
  D3D11_BLEND DestBlendAlpha{};
  D3D11_BLEND_OP BlendOpAlpha{};
  UINT8 RenderTargetWriteMask = 0;
};
struct D3D11_BLEND_DESC {
  BOOL AlphaToCoverageEnable = 0;
  BOOL IndependentBlendEnable = 0;
  // One entry for each of eight render targets.
  D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

enum D3D11_FILTER : UINT {
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
  D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
  D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
};
enum D3D11_TEXTURE_ADDRESS_MODE : UINT {
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
};
// Filter and address modes default to the zero or value-initialised enum values, so callers set
// the ones they need.
struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  D3D11_TEXTURE_ADDRESS_MODE AddressU{};
  D3D11_TEXTURE_ADDRESS_MODE AddressV{};
  D3D11_TEXTURE_ADDRESS_MODE AddressW{};
  FLOAT MipLODBias = 0;
  UINT MaxAnisotropy = 0;
  UINT ComparisonFunc = 0;
  FLOAT BorderColor[4] = {};
  FLOAT MinLOD = 0;
  FLOAT MaxLOD = 0;
};

enum D3D11_INPUT_CLASSIFICATION : UINT { D3D11_INPUT_PER_VERTEX_DATA = 0 };
// One vertex attribute, located by its slot and its byte offset within a vertex.
struct D3D11_INPUT_ELEMENT_DESC {
  const char* SemanticName = nullptr;
  UINT SemanticIndex = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  UINT InputSlot = 0;
  UINT AlignedByteOffset = 0;
  D3D11_INPUT_CLASSIFICATION InputSlotClass = D3D11_INPUT_PER_VERTEX_DATA;
  UINT InstanceDataStepRate = 0;
};

// RSSetViewports keeps only the first viewport it is given.
struct D3D11_VIEWPORT {
  FLOAT TopLeftX = 0;
  FLOAT TopLeftY = 0;
  FLOAT Width = 0;
  FLOAT Height = 0;
  FLOAT MinDepth = 0;
  FLOAT MaxDepth = 0;
};

enum D3D11_PRIMITIVE_TOPOLOGY : UINT {
  D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
};
// A deferred context maps only with WRITE_DISCARD; an immediate one also accepts WRITE.
enum D3D11_MAP : UINT { D3D11_MAP_WRITE = 2, D3D11_MAP_WRITE_DISCARD = 4 };
// pData points at staging memory, not at the texture. RowPitch is padded to a multiple of 64
// bytes, and DepthPitch is RowPitch times the height.
struct D3D11_MAPPED_SUBRESOURCE {
  void* pData = nullptr;
  UINT RowPitch = 0;
  UINT DepthPitch = 0;
};
enum D3D11_FENCE_FLAG : UINT { D3D11_FENCE_FLAG_NONE = 0 };
// Reported by ID3D11Resource::GetType, so a resource can be told apart as buffer or texture before
// it is cast.
enum D3D11_RESOURCE_DIMENSION : UINT {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
};

class ID3D11Resource : public IUnknown {
 public:
  virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;
};
class ID3D11Buffer : public ID3D11Resource {
 public:
  static constexpr IID kIid{0x5e1a0006, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x06}};
  virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};
class ID3D11Texture2D : public ID3D11Resource {
 public:
  static constexpr IID kIid{0x5e1a0007, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x07}};
  virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};
class ID3D11View : public IUnknown {
 public:
  // A new reference to the viewed resource.
  virtual void GetResource(ID3D11Resource** resource) = 0;
};
class ID3D11ShaderResourceView : public ID3D11View {
 public:
  static constexpr IID kIid{0x5e1a0008, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x08}};
};
class ID3D11RenderTargetView : public ID3D11View {
 public:
  static constexpr IID kIid{0x5e1a0009, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x09}};
};
class ID3D11BlendState : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a000a, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x0a}};
};
class ID3D11SamplerState : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a000b, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x0b}};
};
class ID3D11VertexShader : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a000c, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x0c}};
};
class ID3D11PixelShader : public IUnknown {
 public:
  // Only a created pixel shader object; it carries no methods of its own.
  static constexpr IID kIid{0x5e1a000d, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x0d}};
};
class ID3D11InputLayout : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a000e, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x0e}};
};
// Produced by FinishCommandList on a deferred context, and run by ExecuteCommandList on an
// immediate context of the same device.
class ID3D11CommandList : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a000f, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x0f}};
};
class ID3D11Fence : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a0010, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x10}};
  // Reads the highest value the fence has reached.
  virtual UINT64 GetCompletedValue() = 0;
};

// Every call is either run at once or recorded, depending on the kind of context.
class ID3D11DeviceContext : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a0011, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x11}};
  virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) = 0;
  virtual void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) = 0;
  // Only the first view counts; the depth view argument is ignored.
  virtual void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                  IUnknown* depth_view) = 0;
  virtual void OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4],
                               UINT sample_mask) = 0;
  // Only start 0 is honoured, and only the first buffer, stride and offset are used.
  virtual void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers,
                                  const UINT* strides, const UINT* offsets) = 0;
  virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
  virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
  virtual void VSSetShader(ID3D11VertexShader* shader, IUnknown* const* class_instances,
                           UINT count) = 0;
  virtual void PSSetShader(ID3D11PixelShader* shader, IUnknown* const* class_instances,
                           UINT count) = 0;
  // Slots 0 and 1 exist; calls reaching past them are cut short.
  virtual void PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  // Slots 0 to 3 exist; calls reaching past them are cut short.
  virtual void PSSetShaderResources(UINT start, UINT count,
                                    ID3D11ShaderResourceView* const* views) = 0;
  virtual void VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  // Only whole DEFAULT buffers at subresource 0 with no box are written; anything else is silently
  // ignored.
  virtual void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const void* box,
                                 const void* data, UINT row_pitch, UINT depth_pitch) = 0;
  // Fails with E_INVALIDARG unless the texture is dynamic, not NV12, not already mapped, at
  // subresource 0 and with no flags.
  virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                      D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  // Copies the staged rows into the texture, now on an immediate context or at execution on a
  // deferred one.
  virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
  virtual void Draw(UINT vertex_count, UINT start_vertex) = 0;
  // restore_deferred_state must be FALSE, and the context must be deferred.
  virtual HRESULT FinishCommandList(BOOL restore_deferred_state, ID3D11CommandList** list) = 0;
  // restore_context_state is ignored; the context's state is reset after the list runs.
  virtual void ExecuteCommandList(ID3D11CommandList* list, BOOL restore_context_state) = 0;
  // Does nothing, since every submitted op has already run or been recorded.
  virtual void Flush() = 0;
};

class ID3D11DeviceContext4 : public ID3D11DeviceContext {
 public:
  static constexpr IID kIid{0x5e1a0012, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x12}};
  // Only an immediate context accepts this; a deferred one returns E_INVALIDARG.
  virtual HRESULT Signal(ID3D11Fence* fence, UINT64 value) = 0;
};

class ID3D11Device : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a0013, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x13}};
  virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                               ID3D11Buffer** buffer) = 0;
  virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                  const D3D11_SUBRESOURCE_DATA* data,
                                  ID3D11Texture2D** texture) = 0;
  virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource,
                                           const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                           ID3D11ShaderResourceView** view) = 0;
  virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource, const void* desc,
                                         ID3D11RenderTargetView** view) = 0;
  virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                                    const void* bytecode, SIZE_T length,
                                    ID3D11InputLayout** layout) = 0;
  virtual HRESULT CreateVertexShader(const void* bytecode, SIZE_T length, IUnknown* linkage,
                                     ID3D11VertexShader** shader) = 0;
  virtual HRESULT CreatePixelShader(const void* bytecode, SIZE_T length, IUnknown* linkage,
                                    ID3D11PixelShader** shader) = 0;
  virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
  virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc,
                                     ID3D11SamplerState** state) = 0;
  // Creates a context that records ops for FinishCommandList instead of running them.
  virtual HRESULT CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) = 0;
  virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
  virtual HRESULT GetDeviceRemovedReason() = 0;
};

class ID3D11Device5 : public ID3D11Device {
 public:
  static constexpr IID kIid{0x5e1a0014, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x14}};
  // riid picks the fence interface returned through the untyped fence pointer.
  virtual HRESULT CreateFence(UINT64 initial_value, D3D11_FENCE_FLAG flags, REFIID riid,
                              void** fence) = 0;
};

// Returns the device, the feature level reached and its immediate context through the three out
// pointers.
HRESULT D3D11CreateDevice(IDXGIAdapter1* adapter, D3D_DRIVER_TYPE driver_type,
                          win::HMODULE software, UINT flags, const D3D_FEATURE_LEVEL* levels,
                          UINT level_count, UINT sdk_version, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context);

// --- HLSL compiler ---

class ID3DBlob : public IUnknown {
 public:
  static constexpr IID kIid{0x5e1a0015, 0xd311, 0x4d0e, {0x9c, 0x10, 0, 0, 0, 0, 0, 0x15}};
  // Points into the blob's own storage, so it is valid only while the blob is alive.
  virtual void* GetBufferPointer() = 0;
  virtual SIZE_T GetBufferSize() = 0;
};
// Accepted in flags1, but D3DCompile2 does not read its flags.
inline constexpr UINT D3DCOMPILE_ENABLE_STRICTNESS = 1u << 11;

// Knows the renderer's sources by their names ("empty.hlsl", "rgba.hlsl",
// "nv12.hlsl", "i420.hlsl") and checks that each text declares what its
// shaders read; anything else fails with E_FAIL and a message blob.
HRESULT D3DCompile2(const void* source, SIZE_T length, const char* source_name, const void* defines,
                    void* include, const char* entry_point, const char* target, UINT flags1,
                    UINT flags2, UINT secondary_flags, const void* secondary_data,
                    SIZE_T secondary_size, ID3DBlob** code, ID3DBlob** errors);

}  // namespace pelora::d3d11
