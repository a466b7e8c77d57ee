// Draws the latest frame of one window: records, on its own deferred
// context and on the thread that delivers the frame, a pass that clears the
// window and fits, turns, mirrors and converts the frame; the render
// thread executes and presents the recorded list.
#pragma once

#include <memory>
#include <system_error>

#include "orvo_sdk/video_render.h"
#include "top/win/renderer/d3d11/src/command_list_manager.h"
#include "top/win/renderer/d3d11/src/d3d.h"
#include "top/win/renderer/d3d11/src/shader_manager.h"
#include "top/win/renderer/d3d11/src/srv/shader_resource_view.h"

namespace velto {

class D3dVideoRender : public VideoRender {
 public:
  static ref_ptr<D3dVideoRender> Make(ID3D11Device* device, ID3D11BlendState* blend,
                                      ID3D11Buffer* vertices, ID3D11SamplerState* sampler,
                                      std::shared_ptr<ShaderManager> shaders,
                                      ID3D11RenderTargetView* view, std::uint32_t width,
                                      std::uint32_t height, std::error_code& error);

  // 0 taken; 1 dropped. A null frame clears the window.
  int OnFrame(ref_ptr<BaseVideoFrame> frame) override;
  void SetMirror(bool mirror) override { mirror_ = mirror; }

  bool HasPendingWork() const;
  // The present step, on the render thread.
  HRESULT ExecuteCommandList(ID3D11DeviceContext4* context, IDXGISwapChain1* swap_chain,
                             bool forced);
  void ReleaseTarget();
  HRESULT UpdateRenderTarget(ID3D11RenderTargetView* view, std::uint32_t width,
                             std::uint32_t height);

  // What the last recorded pass used, for tests.
  const D3D11_VIEWPORT& last_viewport() const { return viewport_; }
  const CommandList& command_list() const { return *command_list_; }
  const ShaderResourceView* texture_set() const { return texture_set_.get(); }

 private:
  D3dVideoRender() = default;
  void Draw();
  bool UpdateTexture();

  ComPtr<ID3D11Device5> device_;
  ComPtr<ID3D11BlendState> blend_;
  ComPtr<ID3D11Buffer> vertices_;
  ComPtr<ID3D11SamplerState> sampler_;
  std::shared_ptr<ShaderManager> shaders_;
  ComPtr<ID3D11DeviceContext> deferred_;
  std::unique_ptr<ShaderResourceView> texture_set_;
  bool mirror_ = false;
  ref_ptr<BaseVideoFrame> latest_;
  ref_ptr<BaseVideoFrame> filled_;
  std::shared_ptr<CommandList> command_list_;
  ComPtr<ID3D11RenderTargetView> view_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool needs_reset_ = false;
  // A clear asked for while the previous list was still on the GPU.
  bool clear_pending_ = false;
  D3D11_VIEWPORT viewport_;
};

}  // namespace velto
