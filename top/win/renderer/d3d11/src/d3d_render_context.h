// The render context of one thread: the device and adapter choice, a hidden
// window whose timers paint every target window about 60 times a second and
// rebuild a lost device once a second, the shared pipeline objects, and one
// render resource per target window.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <system_error>

#include "orvo_sdk/video_render.h"
#include "top/win/renderer/d3d11/src/d3d.h"
#include "top/win/renderer/d3d11/src/d3d_render_resource.h"
#include "top/win/renderer/d3d11/src/shader_manager.h"

namespace velto {

class D3dRenderContext final : public VideoRenderContext {
 public:
  static constexpr std::uintptr_t kRenderTimer = 1;
  static constexpr unsigned kRenderPeriodMs = 16;
  static constexpr std::uintptr_t kRecoverTimer = 2;
  static constexpr unsigned kRecoverPeriodMs = 1000;
  static constexpr const char* kWindowClass = "D3dRenderContextWindowClass";
  static constexpr const char* kGpuPreferenceVariable = "VELTO_D3D11_GPU_PREFERENCE";

  D3dRenderContext() = default;
  ~D3dRenderContext() override;
  D3dRenderContext(const D3dRenderContext&) = delete;
  D3dRenderContext& operator=(const D3dRenderContext&) = delete;

  // The calling thread's context, or null (no context made there yet).
  static std::shared_ptr<D3dRenderContext> Current();

  ref_ptr<VideoRender> GetOrCreateVideoRender(HWND hwnd) override;

  std::error_code Init();
  void TryReset(std::error_code& error);
  void Render(bool forced);
  void ReleaseDevice();
  bool StartRenderTimer();
  bool StartRecoverTimer();
  void OnTimer(std::uintptr_t id);

  static pelora::win::LRESULT WindowProc(HWND hwnd, pelora::win::UINT message,
                                         pelora::win::WPARAM wp, pelora::win::LPARAM lp);

  // What tests look at.
  bool HasDevice() const { return static_cast<bool>(factory_); }
  HWND window() const { return window_; }
  bool render_timer_running() const { return render_timer_ != 0; }
  bool recover_timer_running() const { return recover_timer_ != 0; }
  std::size_t resource_count() const { return resources_.size(); }

 private:
  using Map = std::map<HWND, std::shared_ptr<RenderResource>>;
  void RemoveRender(Map::iterator& it);
  void StopTimer(std::uintptr_t& id);
  void OnWindowMessage(HWND hwnd, pelora::win::UINT message, pelora::win::WPARAM wp,
                       pelora::win::LPARAM lp);
  RenderResource::DeviceObjects Objects() const;

  bool com_initialized_ = false;
  HWND window_ = 0;
  std::uintptr_t render_timer_ = 0;
  std::uintptr_t recover_timer_ = 0;
  ComPtr<IDXGIFactory2> factory_;
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext4> context_;
  ComPtr<ID3D11BlendState> blend_;
  ComPtr<ID3D11Buffer> vertices_;
  ComPtr<ID3D11SamplerState> sampler_;
  std::shared_ptr<ShaderManager> shaders_;
  Map resources_;
};

}  // namespace velto
