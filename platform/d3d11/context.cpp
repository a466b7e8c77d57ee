// Immediate and deferred contexts. Every call becomes one operation on the
// pipeline: the immediate context runs it at once, a deferred one records
// it into the list that FinishCommandList hands out, to be run when the
// immediate context executes that list.
#include <cstring>
#include <map>

#include "platform/d3d11/objects.h"

namespace pelora::d3d11::detail {
namespace {

// Downcasts an interface pointer to its model class with static_cast, so the pointer must come
// from an object this model created.
template <class Model, class Interface>
ComPtr<Model> Share(Interface* p) {
  return ComPtr<Model>::Share(static_cast<Model*>(p));
}

// Checks the dimension through GetType before casting, so a texture or a null resource yields
// nullptr instead of a wrong cast.
Buffer* AsBuffer(ID3D11Resource* resource) {
  if (resource == nullptr) return nullptr;
  D3D11_RESOURCE_DIMENSION d{};
  resource->GetType(&d);
  return d == D3D11_RESOURCE_DIMENSION_BUFFER ? static_cast<Buffer*>(resource) : nullptr;
}

// Mapped rows are padded, as drivers do, so writers must follow RowPitch.
constexpr UINT kPitchAlign = 64;

// Every state call goes through Submit. state_ is read and written only by an immediate context,
// and recorded_ only by a deferred one; maps_ tracks textures that are mapped and not yet
// unmapped.
class Context final : public Obj<ID3D11DeviceContext4> {
 public:
  Context(DeviceRef device, bool deferred) : device_(std::move(device)), deferred_(deferred) {}

  // The injected failure applies only to the ID3D11DeviceContext4 id; on failure the out pointer
  // is nulled before returning.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == ID3D11DeviceContext4::kIid) {
      if (HRESULT hr = Fault("QueryInterface ID3D11DeviceContext4"); win::FAILED(hr)) {
        *out = nullptr;
        return hr;
      }
    }
    return Answer(riid, out, {ID3D11DeviceContext::kIid, ID3D11DeviceContext4::kIid});
  }

  void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) override {
    if (view == nullptr) return;
    auto target = Share<TargetView>(view);
    // The color is copied into the op because a deferred op runs later, when the caller's array
    // may be gone.
    std::array<FLOAT, 4> c{color[0], color[1], color[2], color[3]};
    Submit([target, c](Pipeline&) { ClearTarget(*target, c.data()); });
  }

  void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override {
    // Only the first viewport is kept. A count of 0 installs an all-zero viewport instead of
    // leaving the old one in place.
    D3D11_VIEWPORT vp = count > 0 ? viewports[0] : D3D11_VIEWPORT{};
    Submit([vp](Pipeline& p) { p.viewport = vp; });
  }

  void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, IUnknown*) override {
    // Only the first view is bound. A count of 0 or a null first view unbinds the target.
    auto target = count > 0 && views[0] ? Share<TargetView>(views[0]) : nullptr;
    Submit([target](Pipeline& p) { p.target = target; });
  }

  void OMSetBlendState(ID3D11BlendState* state, const FLOAT*, UINT) override {
    auto blend = state ? Share<BlendState>(state) : nullptr;
    Submit([blend](Pipeline& p) { p.blend = blend; });
  }

  void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                          const UINT* offsets) override {
    // Only slot 0 is modelled. Any other start, or an empty call, leaves the current binding
    // untouched; strides and offsets are read only for that slot.
    if (start != 0 || count == 0) return;
    auto vb = buffers[0] ? Share<Buffer>(buffers[0]) : nullptr;
    const UINT stride = strides[0], offset = offsets[0];
    Submit([vb, stride, offset](Pipeline& p) {
      p.vertices = vb;
      p.stride = stride;
      p.offset = offset;
    });
  }

  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override {
    Submit([topology](Pipeline& p) { p.topology = topology; });
  }

  void IASetInputLayout(ID3D11InputLayout* layout) override {
    auto l = layout ? Share<InputLayout>(layout) : nullptr;
    Submit([l](Pipeline& p) { p.layout = l; });
  }

  void VSSetShader(ID3D11VertexShader* shader, IUnknown* const*, UINT) override {
    auto s = shader ? Share<VertexShader>(shader) : nullptr;
    Submit([s](Pipeline& p) { p.vs = s; });
  }

  void PSSetShader(ID3D11PixelShader* shader, IUnknown* const*, UINT) override {
    auto s = shader ? Share<PixelShader>(shader) : nullptr;
    Submit([s](Pipeline& p) { p.ps = s; });
  }

  void PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override {
    // Each slot becomes its own op, and slots from 2 upward are dropped. For example, start 1 with
    // count 3 binds slot 1 only.
    for (UINT i = 0; i < count && start + i < 2; ++i) {
      auto s = samplers[i] ? Share<SamplerState>(samplers[i]) : nullptr;
      Submit([s, slot = start + i](Pipeline& p) { p.samplers[slot] = s; });
    }
  }

  void PSSetShaderResources(UINT start, UINT count,
                            ID3D11ShaderResourceView* const* views) override {
    // Same per-slot scheme as the samplers, with four view slots (0 to 3).
    for (UINT i = 0; i < count && start + i < 4; ++i) {
      auto v = views[i] ? Share<ShaderView>(views[i]) : nullptr;
      Submit([v, slot = start + i](Pipeline& p) { p.views[slot] = v; });
    }
  }

  void VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override {
    for (UINT i = 0; i < count && start + i < 2; ++i) {
      auto b = buffers[i] ? Share<Buffer>(buffers[i]) : nullptr;
      Submit([b, slot = start + i](Pipeline& p) { p.vs_constants[slot] = b; });
    }
  }

  void PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override {
    for (UINT i = 0; i < count && start + i < 2; ++i) {
      auto b = buffers[i] ? Share<Buffer>(buffers[i]) : nullptr;
      Submit([b, slot = start + i](Pipeline& p) { p.ps_constants[slot] = b; });
    }
  }

  // The row and depth pitches are ignored because only a whole buffer is ever written.
  void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const void* box,
                         const void* data, UINT, UINT) override {
    Buffer* buffer = AsBuffer(resource);
    // Only whole constant buffers are updated here.
    if (buffer == nullptr || subresource != 0 || box != nullptr || data == nullptr ||
        buffer->desc().Usage != D3D11_USAGE_DEFAULT)
      return;
    auto b = ComPtr<Buffer>::Share(buffer);
    // The caller's data is copied now, ByteWidth bytes of it, so the caller may reuse its memory
    // before a deferred op runs.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(
        static_cast<const std::uint8_t*>(data),
        static_cast<const std::uint8_t*>(data) + buffer->desc().ByteWidth);
    Submit([b, bytes](Pipeline&) { b->data() = *bytes; });
  }

  // Hands the caller a padded staging buffer instead of the texture's memory; the texture itself
  // changes only when the op submitted by Unmap runs.
  HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
              D3D11_MAPPED_SUBRESOURCE* mapped) override {
    if (HRESULT hr = Fault("Map"); win::FAILED(hr)) return hr;
    if (HRESULT hr = device_->removed.load(); win::FAILED(hr)) return hr;
    Texture* t = AsTexture(resource);
    // A texture that already has an open mapping in this context is rejected, as is anything other
    // than a dynamic, non-NV12 texture mapped at subresource 0 with no flags.
    if (t == nullptr || mapped == nullptr || subresource != 0 || flags != 0 ||
        t->desc().Usage != D3D11_USAGE_DYNAMIC || t->desc().Format == DXGI_FORMAT_NV12 ||
        maps_.count(t) != 0)
      return win::E_INVALIDARG;
    // A deferred context maps only with WRITE_DISCARD.
    if (type != D3D11_MAP_WRITE_DISCARD && (deferred_ || type != D3D11_MAP_WRITE))
      return win::E_INVALIDARG;
    const auto plane = t->plane(0);
    const UINT row = plane.width * plane.bpp;
    // Rounds the row up to a multiple of 64 bytes. For example, width 100 at 4 bytes per pixel
    // gives a row of 400; (400 + 63) / 64 * 64 = 448.
    const UINT pitch = (row + kPitchAlign - 1) / kPitchAlign * kPitchAlign;
    auto& m = maps_[t];
    m.pitch = pitch;
    // Every byte starts as 0xCD, so any part of a row the caller does not write is copied into the
    // texture with that value.
    m.bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t{pitch} * plane.height,
                                                          std::uint8_t{0xCD});
    mapped->pData = m.bytes->data();
    mapped->RowPitch = pitch;
    mapped->DepthPitch = pitch * plane.height;
    // The log entry is written when Map is called, even on a deferred context, not when the list
    // later runs.
    Record(std::string("Map ") + (deferred_ ? "deferred " : "immediate ") +
           (type == D3D11_MAP_WRITE_DISCARD ? "WRITE_DISCARD " : "WRITE ") +
           std::to_string(plane.width) + "x" + std::to_string(plane.height));
    return win::S_OK;
  }

  // Without a matching Map this does nothing. The copy is submitted as an op, so on a deferred
  // context it happens only when the list executes; the shared bytes keep the staging buffer alive
  // after the entry is erased.
  void Unmap(ID3D11Resource* resource, UINT) override {
    Texture* t = AsTexture(resource);
    auto it = maps_.find(t);
    if (it == maps_.end()) return;
    auto texture = ComPtr<Texture>::Share(t);
    auto bytes = it->second.bytes;
    const UINT pitch = it->second.pitch;
    maps_.erase(it);
    Submit([texture, bytes, pitch](Pipeline&) {
      const auto plane = texture->plane(0);
      const UINT row = plane.width * plane.bpp;
      // Copies row bytes from each pitch-spaced staging row, so the padding never reaches the
      // texture. With the numbers above, 400 bytes are read from offset y * 448.
      for (UINT y = 0; y < plane.height; ++y)
        std::memcpy(plane.data + std::size_t{y} * row, bytes->data() + std::size_t{y} * pitch, row);
    });
  }

  // Drawing is left to DrawStrip against whatever pipeline state the op runs on.
  void Draw(UINT count, UINT start) override {
    Submit([count, start](Pipeline& p) { DrawStrip(p, count, start); });
  }

  // Rejects a null out pointer with E_POINTER, and an immediate context or a restore request with
  // DXGI_ERROR_INVALID_CALL, before the injected-failure and removed-device checks.
  HRESULT FinishCommandList(BOOL restore, ID3D11CommandList** list) override {
    if (list == nullptr) return E_POINTER;
    *list = nullptr;
    if (!deferred_ || restore) return DXGI_ERROR_INVALID_CALL;
    if (HRESULT hr = Fault("FinishCommandList"); win::FAILED(hr)) return hr;
    if (HRESULT hr = device_->removed.load(); win::FAILED(hr)) return hr;
    // Mappings still open are dropped; a later Unmap of those textures finds no entry and does
    // nothing. The exchange leaves recorded_ empty for the next list.
    maps_.clear();
    *list = new CommandList(device_, std::exchange(recorded_, {}));
    return win::S_OK;
  }

  // The restore flag is ignored. A deferred context, a removed device or a null list makes this a
  // silent no-op.
  void ExecuteCommandList(ID3D11CommandList* list, BOOL) override {
    if (list == nullptr || deferred_ || win::FAILED(device_->removed.load())) return;
    auto* l = static_cast<CommandList*>(list);
    // Lists finished on another device are ignored.
    if (l->device() != device_) return;
    // A list starts from the default state and leaves the context in it.
    Pipeline p;
    // Ops replay into a fresh Pipeline, so bindings made earlier on this immediate context do not
    // carry into the list.
    for (const Op& op : l->ops()) op(p);
    // After execution the immediate context's own state is also reset, so callers must rebind
    // everything before drawing again.
    state_ = Pipeline{};
    Record("ExecuteCommandList");
  }

  // There is nothing to flush: immediate ops run inside Submit, and deferred ops run inside
  // ExecuteCommandList.
  void Flush() override {}

  // Works only on an immediate context with a fence; the injected-failure and removed-device
  // checks come before the argument check.
  HRESULT Signal(ID3D11Fence* fence, UINT64 value) override {
    if (HRESULT hr = Fault("Signal"); win::FAILED(hr)) return hr;
    if (HRESULT hr = device_->removed.load(); win::FAILED(hr)) return hr;
    if (fence == nullptr || deferred_) return win::E_INVALIDARG;
    CompleteSignal(ComPtr<Fence>::Share(static_cast<Fence*>(fence)), value);
    return win::S_OK;
  }

 private:
  // Open mapping of one texture: the padded row pitch and the staging bytes, shared so that
  // Unmap's op can outlive the map entry.
  struct Mapping {
    UINT pitch = 0;
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
  };

  // The only place where immediate and deferred behaviour split: run the op on state_ now, or
  // append it for FinishCommandList.
  void Submit(Op op) {
    if (deferred_) {
      recorded_.push_back(std::move(op));
    } else {
      op(state_);
    }
  }

  // Shared with the device, both for its removed state and to match command lists in
  // ExecuteCommandList.
  DeviceRef device_;
  bool deferred_;
  Pipeline state_;
  std::vector<Op> recorded_;
  // Keyed by raw texture pointer; an entry lasts from Map to Unmap, or until FinishCommandList
  // clears it.
  std::map<Texture*, Mapping> maps_;
};

}  // namespace

// Each context is a new object owned by the returned ComPtr; deferred decides for its whole life
// whether ops run or record.
ComPtr<ID3D11DeviceContext4> MakeContext(DeviceRef device, bool deferred) {
  return ComPtr<ID3D11DeviceContext4>(new Context(std::move(device), deferred));
}

}  // namespace pelora::d3d11::detail
