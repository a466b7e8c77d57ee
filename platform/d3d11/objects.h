// The model's objects; private to platform/d3d11.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/d3d11/d3d11.h"
#include "platform/d3d11/d3d11_test_control.h"

namespace pelora::d3d11::detail {

using com::ComPtr;

// The injected result of `call`, S_OK when none is due.
HRESULT Fault(const std::string& call);
// Appends one line to the log that test::Calls returns.
void Record(std::string line);

// Shared by a device and everything made from it. removed stays 0 (S_OK) until RemoveDevices
// stores a reason. serial is set by D3D11CreateDevice and stamped on each presented Image.
struct DeviceState {
  std::atomic<HRESULT> removed{0};
  std::uint64_t serial = 0;
};
using DeviceRef = std::shared_ptr<DeviceState>;

// Reference counting of the model's objects; the creator holds the first
// reference.
template <class Interface>
class Obj : public Interface {
 public:
  // The count starts at 1 for the creator. Release uses acq_rel, so the thread that deletes the
  // object sees every earlier write. refs() is what ResizeBuffers checks.
  ULONG AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  ULONG refs() const { return count_.load(); }

 protected:
  Obj() = default;
  virtual ~Obj() = default;
  // Answers IUnknown and each listed id with this object.
  HRESULT Answer(REFIID riid, void** out, std::initializer_list<IID> ids) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    bool known = riid == com::IID_IUnknown;
    for (const IID& id : ids) known = known || riid == id;
    if (!known) return win::E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return win::S_OK;
  }

 private:
  std::atomic<ULONG> count_{1};
};

// Bytes a pixel of one plane of a format; 0 for formats without plain rows.
UINT BytesPerPixel(DXGI_FORMAT format);

// Owns its bytes and keeps the creating device's state alive. Views reference it through ComPtr,
// which raises refs().
class Texture final : public Obj<ID3D11Texture2D> {
 public:
  Texture(DeviceRef device, const D3D11_TEXTURE2D_DESC& desc);
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {ID3D11Texture2D::kIid});
  }
  void GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
  void GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = desc_; }

  // Plane 0, or the chroma plane 1 of NV12: width, height, bytes a pixel, start.
  struct Plane {
    UINT width = 0, height = 0, bpp = 0;
    std::uint8_t* data = nullptr;
  };
  Plane plane(int index);
  std::size_t size() const { return data_.size(); }
  std::uint8_t* bytes() { return data_.data(); }
  const D3D11_TEXTURE2D_DESC& desc() const { return desc_; }
  const DeviceRef& device() const { return device_; }

 private:
  DeviceRef device_;
  D3D11_TEXTURE2D_DESC desc_;
  std::vector<std::uint8_t> data_;
};

// The type reported by GetType picks the case. A buffer gives null, and any resource that reports
// TEXTURE2D is cast to the model's Texture.
inline Texture* AsTexture(ID3D11Resource* resource) {
  if (resource == nullptr) return nullptr;
  D3D11_RESOURCE_DIMENSION d{};
  resource->GetType(&d);
  return d == D3D11_RESOURCE_DIMENSION_TEXTURE2D ? static_cast<Texture*>(resource) : nullptr;
}

// Holds ByteWidth zero-filled bytes, which CreateBuffer fills when initial data is given.
class Buffer final : public Obj<ID3D11Buffer> {
 public:
  Buffer(const D3D11_BUFFER_DESC& desc) : desc_(desc), data_(desc.ByteWidth) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {ID3D11Buffer::kIid});
  }
  void GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = D3D11_RESOURCE_DIMENSION_BUFFER; }
  void GetDesc(D3D11_BUFFER_DESC* desc) override { *desc = desc_; }
  std::vector<std::uint8_t>& data() { return data_; }
  const D3D11_BUFFER_DESC& desc() const { return desc_; }

 private:
  D3D11_BUFFER_DESC desc_;
  std::vector<std::uint8_t> data_;
};

// The plane is fixed at creation: 1 is the NV12 chroma plane and 0 is everything else. The view
// keeps its texture alive.
class ShaderView final : public Obj<ID3D11ShaderResourceView> {
 public:
  ShaderView(ComPtr<Texture> texture, DXGI_FORMAT format, int plane)
      : texture_(std::move(texture)), format_(format), plane_(plane) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {ID3D11ShaderResourceView::kIid});
  }
  // Adds a reference to the texture that the caller must release.
  void GetResource(ID3D11Resource** r) override { *r = ComPtr<Texture>(texture_).detach(); }
  Texture& texture() { return *texture_; }
  DXGI_FORMAT format() const { return format_; }
  int plane() const { return plane_; }

 private:
  ComPtr<Texture> texture_;
  DXGI_FORMAT format_;
  int plane_;
};

class TargetView final : public Obj<ID3D11RenderTargetView> {
 public:
  explicit TargetView(ComPtr<Texture> texture) : texture_(std::move(texture)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {ID3D11RenderTargetView::kIid});
  }
  // Adds a reference to the texture that the caller must release.
  void GetResource(ID3D11Resource** r) override { *r = ComPtr<Texture>(texture_).detach(); }
  Texture& texture() { return *texture_; }

 private:
  ComPtr<Texture> texture_;
};

// Keeps only a copy of the desc it was created with. The Pipeline and replay read it through
// desc().
template <class Interface, class Desc>
class StateObject final : public Obj<Interface> {
 public:
  explicit StateObject(const Desc& desc) : desc_(desc) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return this->Answer(riid, out, {Interface::kIid});
  }
  const Desc& desc() const { return desc_; }

 private:
  Desc desc_;
};
using BlendState = StateObject<ID3D11BlendState, D3D11_BLEND_DESC>;
using SamplerState = StateObject<ID3D11SamplerState, D3D11_SAMPLER_DESC>;

// Which of the four sources a shader came from.
enum class ShaderKind { kEmpty, kRgba, kNv12, kI420 };
using VertexShader = StateObject<ID3D11VertexShader, ShaderKind>;
using PixelShader = StateObject<ID3D11PixelShader, ShaderKind>;

struct LayoutDesc {
  UINT position_offset = 0;
  UINT texcoord_offset = 0;
};
using InputLayout = StateObject<ID3D11InputLayout, LayoutDesc>;

// Reads the bytecode that D3DCompile2 made: the kind and the profile.
bool ReadBytecode(const void* code, SIZE_T length, ShaderKind& kind, std::string& profile);

// The completed value changes only through Complete, called by CompleteSignal or by
// HoldFences(false). Complete stores the given value as is, even a lower one.
class Fence final : public Obj<ID3D11Fence> {
 public:
  explicit Fence(UINT64 value) : completed_(value) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {ID3D11Fence::kIid});
  }
  UINT64 GetCompletedValue() override { return completed_.load(); }
  void Complete(UINT64 value) { completed_.store(value); }

 private:
  std::atomic<UINT64> completed_;
};

// What the pipeline holds while a pass runs.
struct Pipeline {
  // Ops mutate these slots in recording order and DrawStrip reads them. There are two sampler
  // slots, four view slots and two constant buffers per stage.
  ComPtr<TargetView> target;
  D3D11_VIEWPORT viewport;
  ComPtr<BlendState> blend;
  ComPtr<Buffer> vertices;
  UINT stride = 0, offset = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  ComPtr<InputLayout> layout;
  ComPtr<VertexShader> vs;
  ComPtr<PixelShader> ps;
  ComPtr<SamplerState> samplers[2];
  ComPtr<ShaderView> views[4];
  ComPtr<Buffer> vs_constants[2];
  ComPtr<Buffer> ps_constants[2];
};
using Op = std::function<void(Pipeline&)>;

// The CPU replay of the drawing calls.
void ClearTarget(TargetView& target, const FLOAT color[4]);
void DrawStrip(Pipeline& p, UINT count, UINT start);

// Keeps its ops in recording order, together with the recording device's state.
class CommandList final : public Obj<ID3D11CommandList> {
 public:
  CommandList(DeviceRef device, std::vector<Op> ops)
      : device_(std::move(device)), ops_(std::move(ops)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {ID3D11CommandList::kIid});
  }
  const std::vector<Op>& ops() const { return ops_; }
  const DeviceRef& device() const { return device_; }

 private:
  DeviceRef device_;
  std::vector<Op> ops_;
};

// Makes an immediate context when deferred is false and a deferred context when it is true, both
// on the given device state.
ComPtr<ID3D11DeviceContext4> MakeContext(DeviceRef device, bool deferred);
// Sets the fence's completed value now, or when tests let fences go.
void CompleteSignal(ComPtr<Fence> fence, UINT64 value);

}  // namespace pelora::d3d11::detail
