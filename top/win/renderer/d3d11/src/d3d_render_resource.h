// What one window that shows video keeps: its swap chain, and the proxy
// between the host's renderer handles and the window's current video
// render, which is replaced whenever the device is rebuilt.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>

#include "orvo_sdk/video_render.h"
#include "top/win/renderer/d3d11/src/d3d.h"
#include "top/win/renderer/d3d11/src/d3d_video_render.h"
#include "top/win/renderer/d3d11/src/shader_manager.h"

namespace velto {

class VideoRenderInternalProxy {
 public:
  void SetRender(ref_ptr<D3dVideoRender> render);
  int OnFrame(ref_ptr<BaseVideoFrame> frame);
  void SetMirror(bool mirror);
  bool HasPendingWork();
  // The present step's result: S_OK also when there was nothing to present
  // or no render.
  HRESULT Present(ID3D11DeviceContext4* context, IDXGISwapChain1* swap_chain, bool forced);
  void ReleaseTarget();
  void UpdateRenderTarget(ID3D11RenderTargetView* view, std::uint32_t width, std::uint32_t height);

  std::atomic<int>& handle_count() { return handles_; }
  bool HasRender();

 private:
  std::atomic<int> handles_{0};
  std::mutex mutex_;
  ref_ptr<D3dVideoRender> render_;
};

// The host's handle on a window's renderer.
class VideoRenderImpl final : public VideoRender {
 public:
  explicit VideoRenderImpl(std::shared_ptr<VideoRenderInternalProxy> proxy);
  ~VideoRenderImpl() override;
  int OnFrame(ref_ptr<BaseVideoFrame> frame) override;
  void SetMirror(bool mirror) override;

 private:
  std::shared_ptr<VideoRenderInternalProxy> proxy_;
};

class RenderResource {
 public:
  struct DeviceObjects {
    IDXGIFactory2* factory = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11BlendState* blend = nullptr;
    ID3D11Buffer* vertices = nullptr;
    ID3D11SamplerState* sampler = nullptr;
    std::shared_ptr<ShaderManager> shaders;
  };

  static std::shared_ptr<RenderResource> Make(HWND hwnd, const DeviceObjects& objects,
                                              std::error_code& error);
  void Reset(const DeviceObjects& objects, std::error_code& error);
  // False when the window cannot be presented any more without a new
  // device: resizing failed, or the device was lost (then released here).
  bool Render(ID3D11DeviceContext4* context, bool forced);
  void ResizeSwapChain(ID3D11DeviceContext4* context, std::error_code& error);
  void UpdateVideoRenderTarget(std::error_code& error);
  void ReleaseDevice();
  void SetSize(int width, int height);

  bool HasDevice() const { return device_ && swap_chain_; }
  const std::shared_ptr<VideoRenderInternalProxy>& proxy() const { return proxy_; }
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = 0;
  std::shared_ptr<VideoRenderInternalProxy> proxy_;
  ComPtr<ID3D11Device> device_;
  ComPtr<IDXGISwapChain1> swap_chain_;
  int width_ = 0;
  int height_ = 0;
  int swap_chain_width_ = 0;
  int swap_chain_height_ = 0;
};

}  // namespace velto
