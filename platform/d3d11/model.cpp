// Factories, adapters, devices, resources and swap chains of the model, and
// the test controls.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/d3d11/objects.h"
#include "platform/windows/windows.h"

namespace pelora::d3d11 {
namespace detail {
namespace {

// Process-wide state shared by every model object and by the test controls. Every field is read
// and written under m. held queues fence signals while hold_fences is set. devices holds weak
// references, so removal reaches only devices still alive. presented keeps the last image for each
// window, and swap_chain_windows allows one swap chain per window.
struct Global {
  std::mutex m;
  std::vector<test::Adapter> adapters;
  bool factory6 = true;
  std::map<std::string, std::pair<HRESULT, int>> faults;
  bool hold_fences = false;
  std::vector<std::pair<ComPtr<Fence>, UINT64>> held;
  std::vector<std::weak_ptr<DeviceState>> devices;
  std::uint64_t next_device = 1;
  std::map<HWND, test::Image> presented;
  std::set<HWND> swap_chain_windows;
  std::vector<std::string> calls;
};

std::vector<test::Adapter> DefaultAdapters() {
  return {test::Adapter{u"Model Direct3D Adapter", 0, win::S_OK, true}};
}

// Built once on first use and never deleted in the shown code, so an object destroyed late, such
// as a SwapChain whose destructor locks m, still finds it valid.
Global& G() {
  static Global* g = [] {
    auto* g = new Global;
    g->adapters = DefaultAdapters();
    return g;
  }();
  return *g;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

// Takes one pending failure: it returns the stored HRESULT, lowers the remaining count and erases
// the entry once the count reaches zero. After FailCall("Map", E_OUTOFMEMORY, 2), the first two
// calls give E_OUTOFMEMORY and the third gives S_OK. A count of 0 or below still fails once,
// because the lookup comes before the decrement.
HRESULT Fault(const std::string& call) {
  auto& g = G();
  std::lock_guard lock(g.m);
  auto it = g.faults.find(call);
  if (it == g.faults.end()) return win::S_OK;
  const HRESULT hr = it->second.first;
  if (--it->second.second <= 0) g.faults.erase(it);
  return hr;
}

void Record(std::string line) {
  auto& g = G();
  std::lock_guard lock(g.m);
  g.calls.push_back(std::move(line));
}

// NV12 gives 1 because the value describes plane 0, the luma rows. TextureBytes and Texture::plane
// size the chroma plane themselves. A result of 0 marks the formats that CreateTexture2D rejects.
UINT BytesPerPixel(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_NV12:
      return 1;
    case DXGI_FORMAT_R8G8_UNORM:
      return 2;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      return 4;
    default:
      return 0;
  }
}

namespace {

// The luma plane, plus for NV12 a half-size interleaved UV plane with odd sizes rounded up. A 5x3
// NV12 texture has 15 luma bytes and 3*2*2 = 12 chroma bytes, 27 in all.
std::size_t TextureBytes(const D3D11_TEXTURE2D_DESC& d) {
  const std::size_t luma = std::size_t{d.Width} * d.Height * BytesPerPixel(d.Format);
  if (d.Format != DXGI_FORMAT_NV12) return luma;
  return luma + std::size_t{(d.Width + 1) / 2} * ((d.Height + 1) / 2) * 2;
}

}  // namespace

// The storage is value-initialised, so a new texture reads as all zero bytes until data is copied
// in.
Texture::Texture(DeviceRef device, const D3D11_TEXTURE2D_DESC& desc)
    : device_(std::move(device)), desc_(desc), data_(TextureBytes(desc)) {}

// For NV12, plane 1 starts right after the Width*Height luma bytes. A 5x3 texture gives a 3x2
// plane, 2 bytes a pixel, at offset 15. Any other index or format returns plane 0 over the whole
// buffer.
Texture::Plane Texture::plane(int index) {
  if (index == 1 && desc_.Format == DXGI_FORMAT_NV12) {
    return {(desc_.Width + 1) / 2, (desc_.Height + 1) / 2, 2,
            data_.data() + std::size_t{desc_.Width} * desc_.Height};
  }
  return {desc_.Width, desc_.Height, BytesPerPixel(desc_.Format), data_.data()};
}

namespace {

// Resources, contexts and this device share one DeviceState, so a removal set through
// RemoveDevices reaches all of them, even after the Device itself is released.
class Device final : public Obj<ID3D11Device5> {
 public:
  // The immediate context is made once with the same state and handed out again by
  // GetImmediateContext.
  Device(DeviceRef state, std::string adapter)
      : state_(std::move(state)),
        adapter_(std::move(adapter)),
        immediate_(MakeContext(state_, false)) {}

  // Only the ID3D11Device5 query can be made to fail. ID3D11Device and IUnknown are still
  // answered, which AsDevice depends on.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == ID3D11Device5::kIid) {
      if (HRESULT hr = Fault("QueryInterface ID3D11Device5"); win::FAILED(hr)) {
        *out = nullptr;
        return hr;
      }
    }
    return Answer(riid, out, {ID3D11Device::kIid, ID3D11Device5::kIid});
  }

  // A constant buffer needs a size that is a multiple of 16: 48 is accepted and 40 is refused. An
  // immutable buffer must come with initial data. When data is given, exactly ByteWidth bytes are
  // copied from it.
  HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                       ID3D11Buffer** out) override {
    if (HRESULT hr = Check("CreateBuffer", out); win::FAILED(hr)) return hr;
    if (desc == nullptr || desc->ByteWidth == 0) return win::E_INVALIDARG;
    if (desc->Usage == D3D11_USAGE_IMMUTABLE && (data == nullptr || data->pSysMem == nullptr))
      return win::E_INVALIDARG;
    if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && desc->ByteWidth % 16 != 0)
      return win::E_INVALIDARG;
    auto* b = new Buffer(*desc);
    if (data != nullptr && data->pSysMem != nullptr)
      std::memcpy(b->data().data(), data->pSysMem, desc->ByteWidth);
    *out = b;
    return win::S_OK;
  }

  // Accepts only single-mip, single-slice textures in formats that BytesPerPixel knows. Initial
  // data is read as tight rows of the full size(), both planes for NV12, and its pitch is not
  // consulted.
  HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                          ID3D11Texture2D** out) override {
    if (HRESULT hr = Check("CreateTexture2D", out); win::FAILED(hr)) return hr;
    if (desc == nullptr || desc->Width == 0 || desc->Height == 0 || desc->MipLevels != 1 ||
        desc->ArraySize != 1 || BytesPerPixel(desc->Format) == 0)
      return win::E_INVALIDARG;
    if (desc->Usage == D3D11_USAGE_DYNAMIC && !(desc->CPUAccessFlags & D3D11_CPU_ACCESS_WRITE))
      return win::E_INVALIDARG;
    auto* t = new Texture(state_, *desc);
    if (data != nullptr && data->pSysMem != nullptr)
      std::memcpy(t->bytes(), data->pSysMem, t->size());
    // Logged only on success, with the format and usage written as their numeric enum values.
    Record("CreateTexture2D " + std::to_string(desc->Width) + "x" + std::to_string(desc->Height) +
           " format " + std::to_string(desc->Format) + " usage " + std::to_string(desc->Usage));
    *out = t;
    return win::S_OK;
  }

  // The view format defaults to the texture's format. An NV12 texture is viewed as R8 for plane 0
  // or as R8G8 for plane 1. Any other texture must be viewed in its own format. The view adds a
  // reference to the texture.
  HRESULT CreateShaderResourceView(ID3D11Resource* resource,
                                   const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                   ID3D11ShaderResourceView** out) override {
    if (HRESULT hr = Check("CreateShaderResourceView", out); win::FAILED(hr)) return hr;
    Texture* t = AsTexture(resource);
    if (t == nullptr || !(t->desc().BindFlags & D3D11_BIND_SHADER_RESOURCE))
      return win::E_INVALIDARG;
    DXGI_FORMAT format = desc ? desc->Format : t->desc().Format;
    int plane = 0;
    if (t->desc().Format == DXGI_FORMAT_NV12) {
      // An NV12 texture is viewed one plane at a time.
      if (format == DXGI_FORMAT_R8G8_UNORM)
        plane = 1;
      else if (format != DXGI_FORMAT_R8_UNORM)
        return win::E_INVALIDARG;
    } else if (format != t->desc().Format) {
      return win::E_INVALIDARG;
    }
    // An explicit desc must describe a 2D view of the single mip.
    if (desc && (desc->ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D ||
                 desc->Texture2D.MostDetailedMip != 0 || desc->Texture2D.MipLevels != 1))
      return win::E_INVALIDARG;
    *out = new ShaderView(ComPtr<Texture>::Share(t), format, plane);
    return win::S_OK;
  }

  // Only BGRA textures bound as render targets can be targets, and only with a null desc. The view
  // keeps a reference to the texture.
  HRESULT CreateRenderTargetView(ID3D11Resource* resource, const void* desc,
                                 ID3D11RenderTargetView** out) override {
    if (HRESULT hr = Check("CreateRenderTargetView", out); win::FAILED(hr)) return hr;
    Texture* t = AsTexture(resource);
    if (t == nullptr || desc != nullptr || !(t->desc().BindFlags & D3D11_BIND_RENDER_TARGET) ||
        t->desc().Format != DXGI_FORMAT_B8G8R8A8_UNORM)
      return win::E_INVALIDARG;
    *out = new TargetView(ComPtr<Texture>::Share(t));
    return win::S_OK;
  }

  // The bytecode must have been compiled for vs_5_0. Each element must name a semantic and use
  // slot 0. Only a POSITION float3 and a TEXCOORD float2 are kept, and other elements are skipped.
  // A repeated match overwrites the earlier offset.
  HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                            SIZE_T length, ID3D11InputLayout** out) override {
    if (HRESULT hr = Check("CreateInputLayout", out); win::FAILED(hr)) return hr;
    ShaderKind kind{};
    std::string profile;
    if (!ReadBytecode(code, length, kind, profile) || profile != "vs_5_0") return win::E_INVALIDARG;
    LayoutDesc layout;
    bool position = false, texcoord = false;
    for (UINT i = 0; i < count; ++i) {
      const auto& e = elements[i];
      if (e.SemanticName == nullptr || e.InputSlot != 0) return win::E_INVALIDARG;
      if (std::strcmp(e.SemanticName, "POSITION") == 0 && e.Format == DXGI_FORMAT_R32G32B32_FLOAT) {
        layout.position_offset = e.AlignedByteOffset;
        position = true;
      } else if (std::strcmp(e.SemanticName, "TEXCOORD") == 0 &&
                 e.Format == DXGI_FORMAT_R32G32_FLOAT) {
        layout.texcoord_offset = e.AlignedByteOffset;
        texcoord = true;
      }
    }
    // The vertex shaders read both.
    if (!position || !texcoord) return win::E_INVALIDARG;
    *out = new InputLayout(layout);
    return win::S_OK;
  }

  HRESULT CreateVertexShader(const void* code, SIZE_T length, IUnknown*,
                             ID3D11VertexShader** out) override {
    return CreateShader<VertexShader>("CreateVertexShader", "vs_5_0", code, length, out);
  }
  HRESULT CreatePixelShader(const void* code, SIZE_T length, IUnknown*,
                            ID3D11PixelShader** out) override {
    return CreateShader<PixelShader>("CreatePixelShader", "ps_5_0", code, length, out);
  }

  HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) override {
    if (HRESULT hr = Check("CreateBlendState", out); win::FAILED(hr)) return hr;
    if (desc == nullptr) return win::E_INVALIDARG;
    *out = new BlendState(*desc);
    return win::S_OK;
  }

  HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) override {
    if (HRESULT hr = Check("CreateSamplerState", out); win::FAILED(hr)) return hr;
    if (desc == nullptr) return win::E_INVALIDARG;
    *out = new SamplerState(*desc);
    return win::S_OK;
  }

  // Only flags of 0 are accepted. Each call makes a fresh deferred context on the same
  // DeviceState.
  HRESULT CreateDeferredContext(UINT flags, ID3D11DeviceContext** out) override {
    if (HRESULT hr = Check("CreateDeferredContext", out); win::FAILED(hr)) return hr;
    if (flags != 0) return win::E_INVALIDARG;
    *out = MakeContext(state_, true).detach();
    return win::S_OK;
  }

  // Each call adds one reference to the same immediate context, which the caller must release.
  void GetImmediateContext(ID3D11DeviceContext** out) override {
    *out = ComPtr<ID3D11DeviceContext4>(immediate_).detach();
  }

  // Gives S_OK (0) until RemoveDevices stores a reason in the shared state.
  HRESULT GetDeviceRemovedReason() override { return state_->removed.load(); }

  // Runs the same steps as Check by hand because the output is a void**. Only the ID3D11Fence id
  // and no flags are accepted. The initial value becomes the fence's completed value.
  HRESULT CreateFence(UINT64 initial, D3D11_FENCE_FLAG flags, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = Fault("CreateFence"); win::FAILED(hr)) return hr;
    if (HRESULT hr = state_->removed.load(); win::FAILED(hr)) return hr;
    if (flags != D3D11_FENCE_FLAG_NONE || !(riid == ID3D11Fence::kIid)) return win::E_INVALIDARG;
    *out = static_cast<ID3D11Fence*>(new Fence(initial));
    return win::S_OK;
  }

  const DeviceRef& state() const { return state_; }

 private:
  // The order matters. A null out gives E_POINTER, then *out is cleared, then an injected fault is
  // taken, and that fault counts down even on a removed device. Last comes the removal reason,
  // which is S_OK while the device is sound.
  template <class T>
  HRESULT Check(const char* call, T** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = Fault(call); win::FAILED(hr)) return hr;
    return state_->removed.load();
  }

  // The profile recorded in the bytecode must match the stage exactly, so pixel-shader bytecode
  // passed to CreateVertexShader is refused. The shader keeps the kind it was compiled from.
  template <class Shader, class Interface>
  HRESULT CreateShader(const char* call, const char* profile, const void* code, SIZE_T length,
                       Interface** out) {
    if (HRESULT hr = Check(call, out); win::FAILED(hr)) return hr;
    ShaderKind kind{};
    std::string compiled_for;
    if (!ReadBytecode(code, length, kind, compiled_for) || compiled_for != profile)
      return win::E_INVALIDARG;
    *out = new Shader(kind);
    return win::S_OK;
  }

  DeviceRef state_;
  std::string adapter_;
  ComPtr<ID3D11DeviceContext4> immediate_;
};

// The reference from QueryInterface lives in the local ComPtr and is released on return, so the
// caller does not own the pointer it gets. Any object that answers ID3D11Device is cast to the
// model's Device.
Device* AsDevice(IUnknown* object) {
  if (object == nullptr) return nullptr;
  ComPtr<ID3D11Device> device;
  if (win::FAILED(object->QueryInterface(ID3D11Device::kIid, device.put_void()))) return nullptr;
  return static_cast<Device*>(device.get());
}

// Holds its device and the current back buffer. Its window stays in swap_chain_windows from
// creation until this destructor runs.
class SwapChain final : public Obj<IDXGISwapChain1> {
 public:
  SwapChain(ComPtr<ID3D11Device> device, HWND hwnd, const DXGI_SWAP_CHAIN_DESC1& desc)
      : device_(std::move(device)), hwnd_(hwnd), desc_(desc) {
    MakeBackBuffer();
  }
  ~SwapChain() override {
    auto& g = G();
    std::lock_guard lock(g.m);
    g.swap_chain_windows.erase(hwnd_);
  }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {IDXGISwapChain1::kIid});
  }

  // Only buffer 0 is offered, and only as ID3D11Texture2D. Each call adds a reference that the
  // caller must release before ResizeBuffers can succeed.
  HRESULT GetBuffer(UINT buffer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = Fault("GetBuffer"); win::FAILED(hr)) return hr;
    if (buffer != 0 || !(riid == ID3D11Texture2D::kIid)) return win::E_INVALIDARG;
    *out = static_cast<ID3D11Texture2D*>(ComPtr<Texture>(back_).detach());
    return win::S_OK;
  }

  // A count of 0 keeps the buffer count, and DXGI_FORMAT_UNKNOWN keeps the format. A zero width or
  // height is taken from the client area again. The old back buffer is released and replaced by a
  // new zero-filled one.
  HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                        UINT flags) override {
    if (HRESULT hr = Fault("ResizeBuffers"); win::FAILED(hr)) return hr;
    if (HRESULT hr = state().removed.load(); win::FAILED(hr)) return hr;
    // Every reference to a back buffer (views, command lists) must be gone.
    if (back_->refs() > 1) {
      Record("ResizeBuffers refused: back buffer still referenced");
      return DXGI_ERROR_INVALID_CALL;
    }
    if (count != 0) desc_.BufferCount = count;
    if (format != DXGI_FORMAT_UNKNOWN) desc_.Format = format;
    desc_.Width = width;
    desc_.Height = height;
    desc_.Flags = flags;
    MakeBackBuffer();
    Record("ResizeBuffers " + std::to_string(desc_.Width) + "x" + std::to_string(desc_.Height));
    return win::S_OK;
  }

  // The sync interval must be between 0 and 4 and params must not be null. Each success copies the
  // whole back buffer into the window's Image, stamps it with the device serial and counts the
  // present.
  HRESULT Present1(UINT sync, UINT flags, const DXGI_PRESENT_PARAMETERS* params) override {
    if (HRESULT hr = Fault("Present1"); win::FAILED(hr)) return hr;
    if (HRESULT hr = state().removed.load(); win::FAILED(hr)) return hr;
    if (params == nullptr || sync > 4) return DXGI_ERROR_INVALID_CALL;
    Record("Present1 " + std::to_string(sync) + " " + std::to_string(flags));
    auto& g = G();
    std::lock_guard lock(g.m);
    auto& image = g.presented[hwnd_];
    image.width = desc_.Width;
    image.height = desc_.Height;
    image.bgra.assign(back_->bytes(), back_->bytes() + back_->size());
    image.device = state().serial;
    ++image.presents;
    return win::S_OK;
  }

  HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override {
    *desc = desc_;
    return win::S_OK;
  }

 private:
  DeviceState& state() { return *static_cast<Device*>(device_.get())->state(); }

  // A zero width or height is taken from the window's client area, with at least 1, so a 0x0
  // client area gives a 1x1 buffer. The size is written back into desc_, so GetDesc1 reports the
  // size actually used. The buffer is bound for both rendering and sampling.
  void MakeBackBuffer() {
    if (desc_.Width == 0 || desc_.Height == 0) {
      win::RECT r;
      win::GetClientRect(hwnd_, r);
      if (desc_.Width == 0) desc_.Width = static_cast<UINT>(std::max<win::LONG>(1, r.right));
      if (desc_.Height == 0) desc_.Height = static_cast<UINT>(std::max<win::LONG>(1, r.bottom));
    }
    D3D11_TEXTURE2D_DESC t;
    t.Width = desc_.Width;
    t.Height = desc_.Height;
    t.MipLevels = 1;
    t.ArraySize = 1;
    t.Format = desc_.Format;
    t.SampleDesc = {1, 0};
    t.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    back_ = ComPtr<Texture>(new Texture(static_cast<Device*>(device_.get())->state(), t));
  }

  ComPtr<ID3D11Device> device_;
  HWND hwnd_;
  DXGI_SWAP_CHAIN_DESC1 desc_;
  ComPtr<Texture> back_;
};

// Holds a copy of the test setup. GetDesc1 copies at most 127 units of the description into the
// zeroed struct, so the text stays terminated.
class Adapter final : public Obj<IDXGIAdapter1> {
 public:
  explicit Adapter(test::Adapter setup) : setup_(std::move(setup)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {IDXGIAdapter1::kIid});
  }
  HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
    if (desc == nullptr) return win::E_INVALIDARG;
    *desc = DXGI_ADAPTER_DESC1{};
    const std::size_t n = std::min<std::size_t>(setup_.description.size(), 127);
    std::copy_n(setup_.description.begin(), n, desc->Description);
    desc->Flags = setup_.flags;
    return win::S_OK;
  }
  const test::Adapter& setup() const { return setup_; }

 private:
  test::Adapter setup_;
};

// One class answers every factory id. When factory6 is off, only the IDXGIFactory6 query fails.
class Factory final : public Obj<IDXGIFactory6> {
 public:
  explicit Factory(bool is6) : is6_(is6) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!is6_ && riid == IDXGIFactory6::kIid) {
      *out = nullptr;
      return win::E_NOINTERFACE;
    }
    return Answer(riid, out, {IDXGIFactory1::kIid, IDXGIFactory2::kIid, IDXGIFactory6::kIid});
  }

  // Reads a copy of the adapter list at call time, in the system's order. An index past the end
  // gives DXGI_ERROR_NOT_FOUND.
  HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto adapters = Adapters();
    if (index >= adapters.size()) return DXGI_ERROR_NOT_FOUND;
    *out = new Adapter(adapters[index]);
    return win::S_OK;
  }

  // stable_partition moves the preferred adapters first and keeps the system order within each
  // group. With [A integrated, B discrete, C discrete], high performance gives [B, C, A] and
  // minimum power gives [A, B, C].
  HRESULT EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                     void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(riid == IDXGIAdapter1::kIid)) return win::E_NOINTERFACE;
    auto adapters = Adapters();
    if (preference != DXGI_GPU_PREFERENCE_UNSPECIFIED) {
      const bool want = preference == DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE;
      std::stable_partition(adapters.begin(), adapters.end(),
                            [&](const test::Adapter& a) { return a.high_performance == want; });
    }
    if (index >= adapters.size()) return DXGI_ERROR_NOT_FOUND;
    *out = static_cast<IDXGIAdapter1*>(new Adapter(adapters[index]));
    return win::S_OK;
  }

  // The checks run in this order: injected fault, then device, desc and window, then device
  // removal, then format and sample count, then buffer count. Flip-discard needs at least 2
  // buffers. A second swap chain for the same window gives E_ACCESSDENIED until the first is
  // destroyed.
  HRESULT CreateSwapChainForHwnd(IUnknown* device_object, HWND hwnd,
                                 const DXGI_SWAP_CHAIN_DESC1* desc,
                                 const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*, IUnknown*,
                                 IDXGISwapChain1** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = Fault("CreateSwapChainForHwnd"); win::FAILED(hr)) return hr;
    Device* device = AsDevice(device_object);
    if (device == nullptr || desc == nullptr || !win::IsWindow(hwnd))
      return DXGI_ERROR_INVALID_CALL;
    if (HRESULT hr = device->state()->removed.load(); win::FAILED(hr)) return hr;
    if (desc->Format != DXGI_FORMAT_B8G8R8A8_UNORM || desc->SampleDesc.Count != 1 ||
        (desc->SwapEffect == DXGI_SWAP_EFFECT_FLIP_DISCARD && desc->BufferCount < 2))
      return DXGI_ERROR_INVALID_CALL;
    {
      // One flip-model swap chain per window.
      auto& g = G();
      std::lock_guard lock(g.m);
      if (!g.swap_chain_windows.insert(hwnd).second) return E_ACCESSDENIED;
    }
    Record("CreateSwapChainForHwnd " + std::to_string(desc->Width) + "x" +
           std::to_string(desc->Height));
    *out = new SwapChain(ComPtr<ID3D11Device>::Share(device), hwnd, *desc);
    return win::S_OK;
  }

 private:
  static std::vector<test::Adapter> Adapters() {
    auto& g = G();
    std::lock_guard lock(g.m);
    return g.adapters;
  }
  bool is6_;
};

}  // namespace
}  // namespace detail

using namespace detail;

// The local ComPtr holds the creation reference and QueryInterface adds the caller's one. On an
// unknown riid the caller gets E_NOINTERFACE and the factory is freed when the ComPtr goes.
HRESULT CreateDXGIFactory1(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (HRESULT hr = Fault("CreateDXGIFactory1"); win::FAILED(hr)) return hr;
  bool is6;
  {
    auto& g = G();
    std::lock_guard lock(g.m);
    is6 = g.factory6;
  }
  ComPtr<Factory> factory(new Factory(is6));
  return factory->QueryInterface(riid, out);
}

// The call is recorded before any check, so failed attempts also appear in Calls(). A null adapter
// is logged as "(default)" and always succeeds unless a fault is injected.
HRESULT D3D11CreateDevice(IDXGIAdapter1* adapter, D3D_DRIVER_TYPE driver_type, win::HMODULE,
                          UINT flags, const D3D_FEATURE_LEVEL* levels, UINT level_count,
                          UINT sdk_version, ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                          ID3D11DeviceContext** context) {
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  std::string line = "D3D11CreateDevice";
  std::string description = "(default)";
  HRESULT result = win::S_OK;
  if (adapter != nullptr) {
    // Any adapter passed in is cast to the model's Adapter to read its test setup.
    const auto& setup = static_cast<Adapter*>(adapter)->setup();
    description = Narrow(setup.description);
    result = setup.create_result;
  }
  line += " " + description + " flags " + std::to_string(flags) + " levels";
  for (UINT i = 0; i < level_count; ++i) line += " " + std::to_string(levels[i]);
  Record(line);
  if (HRESULT hr = Fault("D3D11CreateDevice"); win::FAILED(hr)) return hr;
  // An injected fault takes precedence over the adapter's configured create_result, and both come
  // before the argument checks.
  if (win::FAILED(result)) return result;
  if (sdk_version != D3D11_SDK_VERSION ||
      (adapter != nullptr && driver_type != D3D_DRIVER_TYPE_UNKNOWN) ||
      (levels == nullptr) != (level_count == 0))
    return win::E_INVALIDARG;
  // The model's adapters reach 12_0.
  D3D_FEATURE_LEVEL chosen = D3D_FEATURE_LEVEL_12_0;
  // The first requested level is reported unchanged, and 12_0 is reported when no list is given.
  if (level_count > 0) chosen = levels[0];
  if (level) *level = chosen;
  auto state = std::make_shared<DeviceState>();
  {
    auto& g = G();
    std::lock_guard lock(g.m);
    // Serials count up from 1 across all devices. The device list holds a weak reference, so
    // RemoveDevices only reaches devices that are still alive.
    state->serial = g.next_device++;
    g.devices.push_back(state);
  }
  auto* made = new Device(state, description);
  if (context) made->GetImmediateContext(context);
  if (device) {
    *device = made;
  } else {
    // When only the context is wanted, the device is dropped. The context keeps its own reference
    // to the shared state.
    made->Release();
  }
  return win::S_OK;
}

namespace detail {

// While fences are held, the signal is queued with its value. Otherwise the value is stored at
// once, outside the lock.
void CompleteSignal(ComPtr<Fence> fence, UINT64 value) {
  auto& g = G();
  {
    std::lock_guard lock(g.m);
    if (g.hold_fences) {
      g.held.emplace_back(std::move(fence), value);
      return;
    }
  }
  fence->Complete(value);
}

}  // namespace detail

namespace test {

void SetAdapters(std::vector<Adapter> adapters) {
  auto& g = G();
  std::lock_guard lock(g.m);
  g.adapters = std::move(adapters);
}

void SetFactory6Available(bool available) {
  auto& g = G();
  std::lock_guard lock(g.m);
  g.factory6 = available;
}

void FailCall(const std::string& call, HRESULT result, int times) {
  auto& g = G();
  std::lock_guard lock(g.m);
  g.faults[call] = {result, times};
}

// Letting go swaps the queue out under the lock and completes the fences outside it, in the order
// they were signalled. Holding again leaves any queued signals in place.
void HoldFences(bool hold) {
  std::vector<std::pair<ComPtr<Fence>, UINT64>> release;
  {
    auto& g = G();
    std::lock_guard lock(g.m);
    g.hold_fences = hold;
    if (!hold) release.swap(g.held);
  }
  for (auto& [fence, value] : release) fence->Complete(value);
}

// Clearing the list after marking confines the removal to devices made so far. Entries whose state
// has already expired are skipped.
void RemoveDevices(HRESULT reason) {
  auto& g = G();
  std::lock_guard lock(g.m);
  for (auto& weak : g.devices)
    if (auto d = weak.lock()) d->removed.store(reason);
  g.devices.clear();
}

// Returns a copy, or an empty Image for a window that has never presented.
Image Presented(HWND hwnd) {
  auto& g = G();
  std::lock_guard lock(g.m);
  auto it = g.presented.find(hwnd);
  return it == g.presented.end() ? Image{} : it->second;
}

// Copies at most the texture's size. Shorter input leaves the rest of the texture unchanged. The
// texture is cast to the model's Texture.
void WriteTexture(ID3D11Texture2D* texture, const std::vector<std::uint8_t>& bytes) {
  auto* t = static_cast<Texture*>(texture);
  std::memcpy(t->bytes(), bytes.data(), std::min(bytes.size(), t->size()));
}

std::vector<std::string> Calls() {
  auto& g = G();
  std::lock_guard lock(g.m);
  return g.calls;
}

void ClearCalls() {
  auto& g = G();
  std::lock_guard lock(g.m);
  g.calls.clear();
}

// Held fences are released first, because HoldFences takes the lock itself. Presented images, the
// device list, serials and swap-chain windows are kept.
void Reset() {
  HoldFences(false);
  auto& g = G();
  std::lock_guard lock(g.m);
  g.adapters = DefaultAdapters();
  g.factory6 = true;
  g.faults.clear();
  g.calls.clear();
}

}  // namespace test
}  // namespace pelora::d3d11
