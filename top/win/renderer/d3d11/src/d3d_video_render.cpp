/*
 * Records one window's video pass on a deferred context and hands the finished list to a
 * CommandList, which the render thread executes. OnFrame keeps the newest frame and calls Draw.
 * Draw uploads the frame through the texture set, fits the picture into the window, binds the
 * shaders for the texture type and finishes the list; a null frame records only a clear. Draw does
 * nothing while the previous list is still pending, and ExecuteCommandList later records what is
 * owed. A device-lost error from creating or filling textures sets needs_reset_; after that,
 * frames are dropped and the present step reports a device reset.
 */
#include "top/win/renderer/d3d11/src/d3d_video_render.h"

#include "top/win/renderer/d3d11/src/render_log.h"
#include "top/win/renderer/d3d11/src/util.h"

namespace velto {
namespace {
constexpr const char* kLogFile = "top/win/renderer/d3d11/src/d3d_video_render";
// This matches the input layout in ShaderManager: three floats of position and two of texture
// coordinate, 12 plus 8 bytes.
constexpr UINT kVertexStride = 20;
}  // namespace

ref_ptr<D3dVideoRender> D3dVideoRender::Make(ID3D11Device* device, ID3D11BlendState* blend,
                                             ID3D11Buffer* vertices, ID3D11SamplerState* sampler,
                                             std::shared_ptr<ShaderManager> shaders,
                                             ID3D11RenderTargetView* view, std::uint32_t width,
                                             std::uint32_t height, std::error_code& error) {
  // Each null return below sets error, starting with devices that lack ID3D11Device5.
  ComPtr<ID3D11Device5> device5;
  if (HRESULT hr = device->QueryInterface(ID3D11Device5::kIid, device5.put_void());
      pelora::win::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "The d3d device does not support ID3D11Device5");
    return nullptr;
  }
  ref_ptr<D3dVideoRender> render(new D3dVideoRender);
  render->device_ = device5;
  render->blend_ = ComPtr<ID3D11BlendState>::Share(blend);
  render->vertices_ = ComPtr<ID3D11Buffer>::Share(vertices);
  render->sampler_ = ComPtr<ID3D11SamplerState>::Share(sampler);
  render->shaders_ = std::move(shaders);
  render->view_ = ComPtr<ID3D11RenderTargetView>::Share(view);
  render->width_ = width;
  render->height_ = height;
  if (HRESULT hr = device5->CreateDeferredContext(0, render->deferred_.put());
      pelora::win::FAILED(hr)) {
    error = D3dError(hr);
    RENDER_LOG(kError, "Failed to create deferred context: {}", error);
    return nullptr;
  }
  render->command_list_ = CommandList::Create(device5.get());
  if (!render->command_list_) {
    error = std::make_error_code(std::errc::not_enough_memory);
    RENDER_LOG(kError, "Failed to create command list: {}", error);
    return nullptr;
  }
  return render;
}

int D3dVideoRender::OnFrame(ref_ptr<BaseVideoFrame> frame) {
  // Once a device-lost error has been seen, every frame is dropped until this render is replaced.
  if (needs_reset_) return 1;
  if (!frame) {
    // Callers rely on a null frame to clear the window (a source that hides
    // its renderer sends one): the picture and its textures go, and a
    // clear-only pass is recorded now or, while the GPU still runs the
    // previous list, at the next present step.
    latest_ = nullptr;
    filled_ = nullptr;
    texture_set_.reset();
    if (command_list_->IsPending()) {
      clear_pending_ = true;
    } else {
      Draw();
    }
    return 1;
  }
  // The frame is kept even when Draw below cannot record, so a later Draw can still show it.
  if (frame != latest_) latest_ = std::move(frame);
  Draw();
  return 0;
}

bool D3dVideoRender::HasPendingWork() const {
  return command_list_->IsReady() || static_cast<bool>(latest_) || clear_pending_;
}

void D3dVideoRender::Draw() {
  // Nothing is recorded with no view (after ReleaseTarget), with a zero size, or with a list still
  // in flight; clear_pending_ then stays as it was.
  if (!view_ || width_ == 0 || height_ == 0 || command_list_->IsPending()) return;
  clear_pending_ = false;
  // The previous unsubmitted list is dropped before recording, so a failed upload leaves no stale
  // list to present.
  command_list_->SetList(nullptr, nullptr);
  if (!UpdateTexture()) return;

  const int rotation = latest_ ? static_cast<int>(latest_->Rotation()) : 0;
  D3D11_VIEWPORT vp{0, 0, static_cast<float>(width_), static_cast<float>(height_), 0, 1};
  if (texture_set_) {
    auto sw = static_cast<std::uint32_t>(texture_set_->Width());
    auto sh = static_cast<std::uint32_t>(texture_set_->Height());
    // A quarter turn swaps the source sides: a 480 by 640 texture at rotation 90 is fitted as 640
    // by 480.
    if (rotation == 90 || rotation == 270) std::swap(sw, sh);
    const FittedSize fit = AspectFit(width_, height_, sw, sh);
    // The fitted picture is centered. If a 1280 by 720 window gets a 960 by 720 fit, the viewport
    // starts at x 160 and y 0.
    vp.TopLeftX = static_cast<float>((static_cast<double>(width_) - fit.width) * 0.5);
    vp.TopLeftY = static_cast<float>((static_cast<double>(height_) - fit.height) * 0.5);
    vp.Width = static_cast<float>(fit.width);
    vp.Height = static_cast<float>(fit.height);
  }
  viewport_ = vp;

  static constexpr FLOAT kClear[4] = {0.1f, 0.1f, 0.1f, 1.0f};
  deferred_->ClearRenderTargetView(view_.get(), kClear);
  deferred_->RSSetViewports(1, &vp);
  ID3D11RenderTargetView* targets[] = {view_.get()};
  deferred_->OMSetRenderTargets(1, targets, nullptr);
  deferred_->OMSetBlendState(blend_.get(), nullptr, 0xFFFFFFFF);
  // Without textures only the clear is recorded, which is how a null frame empties the window.
  if (texture_set_) {
    ID3D11Buffer* buffers[] = {vertices_.get()};
    const UINT stride = kVertexStride, offset = 0;
    deferred_->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
    deferred_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    ID3D11SamplerState* samplers[] = {sampler_.get()};
    deferred_->PSSetSamplers(0, 1, samplers);
    deferred_->IASetInputLayout(shaders_->input_layout());
    const auto& pair =
        texture_set_->Type() == ShaderResourceView::kI420Pair ? shaders_->i420() : shaders_->nv12();
    deferred_->VSSetShader(pair.vs.get(), nullptr, 0);
    deferred_->PSSetShader(pair.ps.get(), nullptr, 0);
    // The rotation buffer gets the inverse of mirror_. When mirrored, the draw reads four vertices
    // from index 4 instead of 0.
    shaders_->UpdateRotation(deferred_.get(), rotation, !mirror_);
    shaders_->UpdateColorConversion(deferred_.get(),
                                    latest_ ? latest_->ColorInfo() : VideoColorInfo{});
    texture_set_->Bind(deferred_.get());
    deferred_->Draw(4, mirror_ ? 4 : 0);
  }
  ComPtr<ID3D11CommandList> list;
  // FALSE drops the deferred context's state after finishing, so each pass sets its full state
  // again, as above.
  deferred_->FinishCommandList(pelora::win::FALSE, list.put());
  // The list is handed over together with the frame it shows.
  command_list_->SetList(list.get(), latest_);
}

bool D3dVideoRender::UpdateTexture() {
  // No frame means a clear-only pass, which needs no textures.
  if (!latest_) return true;
  if (!texture_set_ || !texture_set_->IsCompatible(latest_)) {
    std::error_code error;
    texture_set_ = ShaderResourceView::Make(device_.get(), latest_, error);
    if (error) {
      if (error.category() == win::error::d3d_category() && IsDeviceLost(error.value())) {
        RENDER_LOG(kError, "Need reset due to resource view creation failure: {}", error.message());
        needs_reset_ = true;
      }
      // Any creation failure leaves no texture set, so the next frame tries to create one again.
      texture_set_.reset();
      return false;
    }
  }
  std::error_code error;
  texture_set_->Fill(deferred_.get(), latest_, error);
  // filled_ is set even when the upload failed.
  filled_ = latest_;
  // A stream of frames replaces the recorded list before each upload, so
  // with a lost device nothing would ever be presented and fail: the
  // upload's own failure has to ask for the reset.
  if (error && error.category() == win::error::d3d_category() && IsDeviceLost(error.value())) {
    RENDER_LOG(kError, "Need reset due to texture upload failure: {}", error.message());
    needs_reset_ = true;
  }
  return !error;
}

HRESULT D3dVideoRender::ExecuteCommandList(ID3D11DeviceContext4* context,
                                           IDXGISwapChain1* swap_chain, bool forced) {
  // When the list has no fence it is reset first, and a failure here goes back to the resource as
  // the present result.
  if (!command_list_->HasFence()) {
    if (HRESULT hr = command_list_->Reset(device_.get()); pelora::win::FAILED(hr)) {
      RENDER_LOG(kError, "Failed to reset command list: {}", D3dError(hr).message());
      return hr;
    }
  }
  // While the GPU still runs the previous list, this tick presents nothing and reports success.
  if (command_list_->IsPending()) return pelora::win::S_OK;
  // A clear owed from OnFrame, or a forced repaint with nothing ready, is recorded here on the
  // render thread.
  if (clear_pending_ || (!command_list_->IsReady() && forced)) Draw();
  if (command_list_->IsReady()) return command_list_->Execute(context, swap_chain);
  // With nothing to present, needs_reset_ becomes a device-reset code, because a render that drops
  // every frame never records a list whose present could fail.
  return needs_reset_ ? DXGI_ERROR_DEVICE_RESET : pelora::win::S_OK;
}

void D3dVideoRender::ReleaseTarget() {
  // Dropping the view and clearing the list let the swap chain's buffers be resized. Draw records
  // nothing until UpdateRenderTarget sets a new view.
  view_.reset();
  command_list_->Clear();
}

HRESULT D3dVideoRender::UpdateRenderTarget(ID3D11RenderTargetView* view, std::uint32_t width,
                                           std::uint32_t height) {
  view_ = ComPtr<ID3D11RenderTargetView>::Share(view);
  width_ = width;
  height_ = height;
  return command_list_->Reset(device_.get());
}

}  // namespace velto
