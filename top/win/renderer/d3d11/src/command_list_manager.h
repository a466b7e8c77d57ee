// One recorded command list of a video render, with the fence that tells
// when the GPU has run it and the frame it draws, carried from the thread
// that records to the render thread that presents.
#pragma once

#include <cstdint>
#include <memory>

#include "orvo_sdk/video_frame.h"
#include "top/win/renderer/d3d11/src/d3d.h"

namespace velto {

class CommandList {
 public:
  // Null without a device or when the fence cannot be made.
  static std::shared_ptr<CommandList> Create(ID3D11Device5* device);

  HRESULT Reset(ID3D11Device5* device);
  void SetList(ID3D11CommandList* list, ref_ptr<BaseVideoFrame> frame);
  void Clear();
  // The GPU has not reached the last signal yet.
  bool IsPending() const;
  // A list is held and the GPU has run everything signalled before.
  bool IsReady() const;
  bool HasFence() const { return static_cast<bool>(fence_); }
  // Runs the list, presents and signals the fence.
  HRESULT Execute(ID3D11DeviceContext4* context, IDXGISwapChain1* swap_chain);

  std::uint64_t fence_value() const { return value_; }
  bool holds_frame() const { return static_cast<bool>(frame_); }

 private:
  ComPtr<ID3D11CommandList> list_;
  ComPtr<ID3D11Fence> fence_;
  // 64 bits like the fence's completed value: 32 would wrap after about 414
  // days of presenting at 60 Hz.
  std::uint64_t value_ = 0;
  ref_ptr<BaseVideoFrame> frame_;
};

}  // namespace velto
