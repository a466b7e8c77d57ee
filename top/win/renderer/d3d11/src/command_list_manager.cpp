/*
 * Manages one recorded command list. Create makes a fence at value 0, SetList stores the list with
 * the frame it draws, and Execute runs it, presents and signals value_ + 1. IsPending and IsReady
 * compare the GPU's completed value with value_ to tell whether that work has finished. Clear
 * drops everything, and HasFence stays false until the next Reset.
 */
#include "top/win/renderer/d3d11/src/command_list_manager.h"

#include "orvo_sdk/video_render.h"
#include "top/win/renderer/d3d11/src/render_log.h"

namespace velto {
namespace {
constexpr const char* kLogFile = "top/win/renderer/d3d11/src/command_list_manager";
}

std::shared_ptr<CommandList> CommandList::Create(ID3D11Device5* device) {
  if (device == nullptr) return nullptr;
  auto list = std::make_shared<CommandList>();
  if (HRESULT hr = list->Reset(device); pelora::win::FAILED(hr)) {
    RENDER_LOG(kError, "Failed to create command list: {}", D3dError(hr).message());
    return nullptr;
  }
  return list;
}

HRESULT CommandList::Reset(ID3D11Device5* device) {
  // The count restarts at 0 to match the new fence's initial value, so a freshly reset list is not
  // pending.
  value_ = 0;
  fence_.reset();
  HRESULT hr = device->CreateFence(0, D3D11_FENCE_FLAG_NONE, ID3D11Fence::kIid, fence_.put_void());
  if (pelora::win::FAILED(hr))
    RENDER_LOG(kError, "Failed to create fence: {}", D3dError(hr).message());
  return hr;
}

void CommandList::SetList(ID3D11CommandList* list, ref_ptr<BaseVideoFrame> frame) {
  list_ = ComPtr<ID3D11CommandList>::Share(list);
  frame_ = std::move(frame);
}

void CommandList::Clear() {
  list_.reset();
  fence_.reset();
  value_ = 0;
  frame_ = nullptr;
}

bool CommandList::IsPending() const { return fence_ && fence_->GetCompletedValue() != value_; }

bool CommandList::IsReady() const {
  return fence_ && fence_->GetCompletedValue() == value_ && list_;
}

HRESULT CommandList::Execute(ID3D11DeviceContext4* context, IDXGISwapChain1* swap_chain) {
  if (context == nullptr || !list_ || !fence_) return pelora::win::S_OK;
  // A host texture must finish decoding before the list that samples it runs.
  if (frame_ && frame_->GetType() == BaseVideoFrame::Texture2D)
    frame_->GetTexture2D()->WaitForDecode(context);
  context->ExecuteCommandList(list_.get(), pelora::win::FALSE);
  const DXGI_PRESENT_PARAMETERS parameters{};
  if (HRESULT hr = swap_chain->Present1(1, 0, &parameters); pelora::win::FAILED(hr)) {
    RENDER_LOG(kError, "swap_chain->Present failed: {}", D3dError(hr).message());
    return hr;
  }
  // value_ advances only after a successful signal; if the present or the signal fails, it and the
  // frame are left as they were.
  if (HRESULT hr = context->Signal(fence_.get(), value_ + 1); pelora::win::FAILED(hr)) {
    RENDER_LOG(kError, "context->Signal failed: {}", D3dError(hr).message());
    return hr;
  }
  ++value_;
  // The frame is let go once presented, so holds_frame turns false.
  frame_ = nullptr;
  return pelora::win::S_OK;
}

}  // namespace velto
