/*
 * Keeps one Direct3D 11 render context per thread. It holds a hidden window whose timers drive
 * rendering every kRenderPeriodMs and device recovery every kRecoverPeriodMs, a device with shared
 * blend, sampler, vertex and shader objects, and a map from host windows to their RenderResource.
 * Instance makes the context on first use and stores it in a thread-local owner.
 * GetOrCreateVideoRender creates the device lazily, adds a resource and hooks the host window's
 * WM_SIZE. Render drops resources that no handle refers to and releases the whole device when one
 * resource loses it; the recover timer then rebuilds the device and resets every remaining
 * resource onto it.
 */
#include "top/win/renderer/d3d11/src/d3d_render_context.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/windows/system.h"
#include "platform/windows/windows.h"
#include "top/orvo_sdk/src/wide_to_multibyte.h"
#include "top/win/renderer/d3d11/src/render_log.h"
#include "top/win/renderer/d3d11/src/wnd_hook.h"

namespace velto {
namespace {

namespace w = pelora::win;
constexpr const char* kLogFile = "top/win/renderer/d3d11/src/d3d_render_context";

// The two triangle strips of the quad: plain, then with u mirrored.
constexpr float kVertices[40] = {
    1, -1, 0, 1, 1, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0,
    1, -1, 0, 0, 1, -1, -1, 0, 1, 1, 1, 1, 0, 0, 0, -1, 1, 0, 1, 0,
};

// Guards every use of Owner in Current and Release, so the thread_local owner is first constructed
// only in Instance, after Init has made the window.
thread_local bool tls_has_owner = false;

// At thread exit the owner is emptied before the context goes, as Release
// does: the window's last messages (WM_DESTROY, WM_NCDESTROY) then find no
// context to hold, so the dying context is not taken and destroyed again.
struct ThreadOwner {
  std::shared_ptr<D3dRenderContext> context;
  ~ThreadOwner() {
    tls_has_owner = false;
    // The flag is cleared first, so Current returns null while the context's destructor runs.
    auto dying = std::move(context);
  }
};

// Filled only once the context window (and with it the thread's message
// queue) exists, so that at thread exit the context goes before the queue.
std::shared_ptr<D3dRenderContext>& Owner() {
  thread_local ThreadOwner owner;
  return owner.context;
}

bool PrefersMinimumPower() {
  // power, min_power or minimum_power, in any case, puts minimum power first; an unset variable or
  // any other value keeps high performance first.
  const char* value = std::getenv(D3dRenderContext::kGpuPreferenceVariable);
  if (value == nullptr) return false;
  std::string v(value);
  std::transform(v.begin(), v.end(), v.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return v == "power" || v == "min_power" || v == "minimum_power";
}

// Holds the device of the last adapter tried and its result, so that AdapterPass can stop at the
// first success.
struct DeviceLocals {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  HRESULT last = w::S_OK;
};

void TryAdapter(UINT index, IDXGIAdapter1* adapter, const DXGI_ADAPTER_DESC1& desc,
                DeviceLocals& out) {
  std::u16string text(desc.Description);
  const std::string name = WideToMultiByte(w::CP_UTF8, text.c_str(), static_cast<int>(text.size()));
  RENDER_LOG(kInfo, "Trying adapter ({}) index={}", name, index);
  out.device.reset();
  out.context.reset();
  // Asks for feature level 12_0, falling back to 11_1; an explicit adapter requires the UNKNOWN
  // driver type.
  static constexpr D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_12_0, D3D_FEATURE_LEVEL_11_1};
  out.last = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, 0, 0, kLevels, 2,
                               D3D11_SDK_VERSION, out.device.put(), nullptr, out.context.put());
  if (w::SUCCEEDED(out.last)) {
    RENDER_LOG(kInfo, "Selected adapter: {}", name);
  } else {
    RENDER_LOG(kError, "Failed to create device with adapter {}: ({}, {})", name, out.last,
               win::error::win_category().message(out.last));
  }
}

// Tries each usable adapter in the order of the preference.
bool AdapterPass(DXGI_GPU_PREFERENCE preference, DeviceLocals& out) {
  ComPtr<IDXGIFactory6> factory6;
  ComPtr<IDXGIFactory1> factory1;
  // IDXGIFactory6 is tried first so that adapters are ordered by the preference. If only
  // IDXGIFactory1 can be made, adapters come in its own order and the preference is ignored.
  if (w::FAILED(CreateDXGIFactory1(IDXGIFactory6::kIid, factory6.put_void())) &&
      w::FAILED(CreateDXGIFactory1(IDXGIFactory1::kIid, factory1.put_void())))
    return false;
  for (UINT index = 0;; ++index) {
    ComPtr<IDXGIAdapter1> adapter;
    const HRESULT hr = factory6 ? factory6->EnumAdapterByGpuPreference(
                                      index, preference, IDXGIAdapter1::kIid, adapter.put_void())
                                : factory1->EnumAdapters1(index, adapter.put());
    // NOT_FOUND marks the end of the adapters; any other failure skips that index only.
    if (hr == DXGI_ERROR_NOT_FOUND) return false;
    if (w::FAILED(hr)) continue;
    DXGI_ADAPTER_DESC1 desc;
    if (w::FAILED(adapter->GetDesc1(&desc)) || (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE)) continue;
    TryAdapter(index, adapter.get(), desc, out);
    if (w::SUCCEEDED(out.last)) return true;
  }
}

void RegisterWindowClassOnce() {
  // The class is registered once per process on first use, and a failed registration is not
  // retried. Unregistering at exit is set up only when registration succeeded.
  static const bool registered = [] {
    w::WNDCLASSEXA wc;
    wc.style = w::CS_HREDRAW | w::CS_VREDRAW;
    wc.lpfnWndProc = &D3dRenderContext::WindowProc;
    wc.hInstance = w::GetModuleHandleA(nullptr);
    wc.lpszClassName = D3dRenderContext::kWindowClass;
    const bool ok = w::RegisterClassExA(&wc) != 0;
    if (ok)
      std::atexit([] {
        w::UnregisterClassA(D3dRenderContext::kWindowClass, w::GetModuleHandleA(nullptr));
      });
    return ok;
  }();
  (void)registered;
}

}  // namespace

std::shared_ptr<D3dRenderContext> D3dRenderContext::Current() {
  // Checking the flag first keeps Current from constructing the thread's owner before Instance
  // does.
  return tls_has_owner ? Owner() : nullptr;
}

VideoRenderContext* VideoRenderContext::Instance() {
  if (auto current = D3dRenderContext::Current()) return current.get();
  // If Init fails, the new context is dropped and nothing is stored, so the next call tries again.
  auto context = std::make_shared<D3dRenderContext>();
  if (std::error_code error = context->Init()) {
    RENDER_LOG(kError, "Failed to initialize D3dRenderContext: {}", error.message());
    return nullptr;
  }
  // Owner is filled only after Init has made the window, as ThreadOwner's ordering requires.
  Owner() = context;
  tls_has_owner = true;
  return context.get();
}

void VideoRenderContext::Release() {
  if (!tls_has_owner) return;
  // Dropping the owner's reference destroys the context unless a caller, such as WindowProc, still
  // holds one.
  Owner().reset();
}

ref_ptr<VideoRender> VideoRender::Make(HWND hwnd) {
  VideoRenderContext* context = VideoRenderContext::Instance();
  return context ? context->GetOrCreateVideoRender(hwnd) : nullptr;
}

Texture2DFrame::~Texture2DFrame() = default;
void Texture2DFrame::WaitForDecode(ID3D11DeviceContext4*) const {}

D3dRenderContext::~D3dRenderContext() {
  // Timers are killed before the window they belong to is destroyed; resources go before the
  // shared device objects, and COM is uninitialised last.
  StopTimer(render_timer_);
  StopTimer(recover_timer_);
  if (window_ != 0) w::DestroyWindow(window_);
  resources_.clear();
  shaders_.reset();
  sampler_.reset();
  vertices_.reset();
  blend_.reset();
  context_.reset();
  device_.reset();
  factory_.reset();
  if (com_initialized_) pelora::com::CoUninitialize();
}

std::error_code D3dRenderContext::Init() {
  // S_FALSE means COM was already initialised on this thread; it still counts and is balanced by
  // CoUninitialize. If the multithreaded apartment is refused, the apartment-threaded one is
  // tried.
  HRESULT hr = pelora::com::CoInitializeEx(nullptr, pelora::com::COINIT_MULTITHREADED);
  if (hr != w::S_OK && hr != w::S_FALSE) {
    hr = pelora::com::CoInitializeEx(nullptr, pelora::com::COINIT_APARTMENTTHREADED);
    if (hr != w::S_OK && hr != w::S_FALSE) {
      RENDER_LOG(kError, "Failed to initialize COM library");
      return win::error::make_win_error(hr);
    }
  }
  com_initialized_ = true;
  RegisterWindowClassOnce();
  window_ = w::CreateWindowExA(0, kWindowClass, kWindowClass, w::WS_OVERLAPPEDWINDOW,
                               w::CW_USEDEFAULT, w::CW_USEDEFAULT, w::CW_USEDEFAULT,
                               w::CW_USEDEFAULT, 0, 0, w::GetModuleHandleA(nullptr), nullptr);
  if (window_ == 0) {
    RENDER_LOG(kError, "Failed to create window: {}", w::GetLastError());
    return std::make_error_code(std::errc::invalid_argument);
  }
  // The window only receives timer and paint messages and is never shown.
  w::ShowWindow(window_, w::SW_HIDE);
  return {};
}

RenderResource::DeviceObjects D3dRenderContext::Objects() const {
  return {factory_.get(), device_.get(), blend_.get(), vertices_.get(), sampler_.get(), shaders_};
}

ref_ptr<VideoRender> D3dRenderContext::GetOrCreateVideoRender(HWND hwnd) {
  if (!w::IsWindow(hwnd)) {
    RENDER_LOG(kError, "Invalid window handle");
    return nullptr;
  }
  // The device is created lazily; if that fails, null is returned and the window is not added.
  if (!HasDevice()) {
    std::error_code error;
    TryReset(error);
    if (error) {
      RENDER_LOG(kError, "Failed to check and reset D3dRenderContext");
      return nullptr;
    }
  }
  // A window that is already rendered gets a new handle on its existing resource rather than a
  // second resource.
  if (auto it = resources_.find(hwnd); it != resources_.end())
    return ref_ptr<VideoRender>(new VideoRenderImpl(it->second->proxy()));
  std::error_code error;
  auto resource = RenderResource::Make(hwnd, Objects(), error);
  if (error || !resource) {
    RENDER_LOG(kError, "Failed to create render resource: {}", error);
    return nullptr;
  }
  // Only WM_SIZE is forwarded, and only while the thread still has a context; the hook captures
  // the window, not the context.
  const bool hooked =
      WndHook::Instance().Register(hwnd, [hwnd](w::UINT message, w::WPARAM wp, w::LPARAM lp) {
        if (message != w::WM_SIZE) return;
        if (auto context = Current()) context->OnWindowMessage(hwnd, message, wp, lp);
      });
  // When the hook fails, the new resource is dropped and no entry is added.
  if (!hooked) {
    RENDER_LOG(kError, "Failed to register window hook");
    return nullptr;
  }
  resources_.emplace(hwnd, resource);
  // The render timer starts with the first resource and stops again in RemoveRender when the map
  // empties.
  StartRenderTimer();
  return ref_ptr<VideoRender>(new VideoRenderImpl(resource->proxy()));
}

void D3dRenderContext::OnWindowMessage(HWND hwnd, w::UINT, w::WPARAM wp, w::LPARAM lp) {
  RENDER_LOG(kInfo, "Window resized: wParam={}, lParam={}", static_cast<std::uint64_t>(wp),
             static_cast<std::int64_t>(lp));
  auto it = resources_.find(hwnd);
  if (it == resources_.end()) return;
  // The low and high words of lParam give the new client width and height; for example, 0x01E00280
  // is 640x480. A resource that no handle refers to is removed instead of resized.
  if (it->second->proxy()->handle_count().load() > 0) {
    const auto bits = static_cast<std::uint32_t>(lp);
    it->second->SetSize(static_cast<int>(bits & 0xFFFF), static_cast<int>((bits >> 16) & 0xFFFF));
  } else {
    RemoveRender(it);
  }
}

void D3dRenderContext::TryReset(std::error_code& error) {
  // Each object is built into locals and committed to members only after every resource has been
  // reset. A failure therefore leaves the context without a device, to be tried again by the next
  // caller or by the recover timer.
  if (HasDevice()) return;
  ComPtr<IDXGIFactory2> factory;
  if (HRESULT hr = CreateDXGIFactory1(IDXGIFactory2::kIid, factory.put_void()); w::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  const bool power = PrefersMinimumPower();
  const DXGI_GPU_PREFERENCE first =
      power ? DXGI_GPU_PREFERENCE_MINIMUM_POWER : DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE;
  const DXGI_GPU_PREFERENCE second =
      power ? DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE : DXGI_GPU_PREFERENCE_MINIMUM_POWER;
  DeviceLocals locals;
  // If neither order yields a device on a non-software adapter, the reset fails with E_INVALIDARG.
  if (!AdapterPass(first, locals) && !AdapterPass(second, locals)) {
    error = D3dError(w::E_INVALIDARG);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  ComPtr<ID3D11DeviceContext4> context;
  if (HRESULT hr = locals.context->QueryInterface(ID3D11DeviceContext4::kIid, context.put_void());
      w::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "The d3d device does not support ID3D11DeviceContext4: {}", error);
    return;
  }
  // Colour is blended as src*srcAlpha + dst*(1 - srcAlpha); alpha is blended as src*srcAlpha +
  // dst*dstAlpha.
  D3D11_BLEND_DESC blend_desc;
  auto& rt = blend_desc.RenderTarget[0];
  rt.BlendEnable = w::TRUE;
  rt.SrcBlend = D3D11_BLEND_SRC_ALPHA;
  rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOp = D3D11_BLEND_OP_ADD;
  rt.SrcBlendAlpha = D3D11_BLEND_SRC_ALPHA;
  rt.DestBlendAlpha = D3D11_BLEND_DEST_ALPHA;
  rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  ComPtr<ID3D11BlendState> blend;
  if (HRESULT hr = locals.device->CreateBlendState(&blend_desc, blend.put()); w::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  auto shaders = ShaderManager::Make(locals.device.get(), error);
  if (error) return;
  D3D11_SAMPLER_DESC sampler_desc;
  sampler_desc.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  sampler_desc.AddressU = sampler_desc.AddressV = sampler_desc.AddressW =
      D3D11_TEXTURE_ADDRESS_WRAP;
  ComPtr<ID3D11SamplerState> sampler;
  if (HRESULT hr = locals.device->CreateSamplerState(&sampler_desc, sampler.put()); w::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  D3D11_BUFFER_DESC vb_desc{
      sizeof kVertices, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA vb_data{kVertices, 0, 0};
  ComPtr<ID3D11Buffer> vertices;
  if (HRESULT hr = locals.device->CreateBuffer(&vb_desc, &vb_data, vertices.put()); w::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "{}", error);
    return;
  }
  const RenderResource::DeviceObjects objects{factory.get(),  locals.device.get(), blend.get(),
                                              vertices.get(), sampler.get(),       shaders};
  // Resources already moved onto the new objects are released again if a later resource fails, so
  // none keeps objects that are about to be dropped.
  std::vector<RenderResource*> reset;
  for (auto it = resources_.begin(); it != resources_.end();) {
    // Resources that no handle refers to are removed rather than reset.
    if (it->second->proxy()->handle_count().load() == 0) {
      RemoveRender(it);
      continue;
    }
    it->second->Reset(objects, error);
    if (error) {
      RENDER_LOG(kError, "Failed to reset render resource for HWND {}: {}",
                 reinterpret_cast<void*>(it->first), error.message());
      for (RenderResource* done : reset) done->ReleaseDevice();
      return;
    }
    reset.push_back(it->second.get());
    ++it;
  }
  factory_ = std::move(factory);
  device_ = std::move(locals.device);
  context_ = std::move(context);
  blend_ = std::move(blend);
  vertices_ = std::move(vertices);
  sampler_ = std::move(sampler);
  shaders_ = std::move(shaders);
  // Success ends recovery, and rendering restarts if any window remains.
  StopTimer(recover_timer_);
  if (!resources_.empty()) StartRenderTimer();
}

void D3dRenderContext::Render(bool forced) {
  if (!HasDevice()) {
    std::error_code error;
    TryReset(error);
    if (error) {
      RENDER_LOG(kError, "Failed to check and reset D3dRenderContext");
      return;
    }
  }
  // RemoveRender advances the iterator itself, which is why ++it is skipped after it.
  for (auto it = resources_.begin(); it != resources_.end();) {
    if (it->second->proxy()->handle_count().load() == 0) {
      RemoveRender(it);
      continue;
    }
    // A failed render stops the pass only when that resource has lost its device. The whole
    // context then releases the device, and the recover timer takes over.
    if (!it->second->Render(context_.get(), forced) && !it->second->HasDevice()) {
      ReleaseDevice();
      return;
    }
    ++it;
  }
}

// Takes the iterator by reference and sets it to the next entry, so callers can keep iterating;
// the window's hook is removed before the entry is erased.
void D3dRenderContext::RemoveRender(Map::iterator& it) {
  if (it == resources_.end()) return;
  RENDER_LOG(kDetail, "Removing renderer for HWND: {}", reinterpret_cast<void*>(it->first));
  WndHook::Instance().Unregister(it->first);
  it = resources_.erase(it);
  if (resources_.empty()) StopTimer(render_timer_);
}

void D3dRenderContext::ReleaseDevice() {
  factory_.reset();
  device_.reset();
  context_.reset();
  blend_.reset();
  vertices_.reset();
  sampler_.reset();
  shaders_.reset();
  // Each resource drops its device objects but stays in the map, to be reset onto the next device.
  for (auto& [hwnd, resource] : resources_) resource->ReleaseDevice();
  StopTimer(render_timer_);
  StartRecoverTimer();
}

bool D3dRenderContext::StartRenderTimer() {
  // A timer that is already running is left as it is.
  if (render_timer_ != 0) return true;
  render_timer_ = w::SetTimer(window_, kRenderTimer, kRenderPeriodMs, nullptr);
  if (render_timer_ == 0) {
    RENDER_LOG(kError, "Failed to set render timer: {}", w::GetLastError());
    return false;
  }
  return true;
}

bool D3dRenderContext::StartRecoverTimer() {
  if (recover_timer_ != 0) return true;
  recover_timer_ = w::SetTimer(window_, kRecoverTimer, kRecoverPeriodMs, nullptr);
  if (recover_timer_ == 0) {
    RENDER_LOG(kError, "Failed to set recover timer: {}", w::GetLastError());
    return false;
  }
  return true;
}

// Zero means not running, so stopping twice does nothing.
void D3dRenderContext::StopTimer(std::uintptr_t& id) {
  if (id == 0) return;
  w::KillTimer(window_, id);
  id = 0;
}

void D3dRenderContext::OnTimer(std::uintptr_t id) {
  if (id == kRenderTimer) {
    Render(false);
  } else if (id == kRecoverTimer) {
    // TryReset only logs its failures here; the recover timer keeps firing until a reset succeeds
    // and stops it.
    std::error_code ignored;
    TryReset(ignored);
  }
}

w::LRESULT D3dRenderContext::WindowProc(HWND hwnd, w::UINT message, w::WPARAM wp, w::LPARAM lp) {
  // Held while the message is handled, so a Release meanwhile does not
  // destroy the context under it.
  if (auto context = Current(); context && context->window_ == hwnd) {
    // WM_PAINT forces a render; WM_TIMER passes its id, which chooses between rendering and
    // recovery. Messages for other windows, or sent once the context is gone, are only passed to
    // DefWindowProcA.
    if (message == w::WM_PAINT) context->Render(true);
    if (message == w::WM_TIMER) context->OnTimer(wp);
  }
  return w::DefWindowProcA(hwnd, message, wp, lp);
}

}  // namespace velto
