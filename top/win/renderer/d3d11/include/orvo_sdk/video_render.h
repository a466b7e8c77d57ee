// Renderers of the SDK: a VideoRender draws the frames it is given into one
// window of the host with Direct3D 11. Make it on the window's thread,
// which must pump messages: that thread's render context presents every
// window it renders at about 60 frames a second. OnFrame and SetMirror may
// be called from any thread; a null frame clears the window.
#pragma once

#include "orvo_sdk/video_frame.h"
#include "platform/d3d11/d3d11.h"
#include "platform/windows/types.h"

namespace velto {

using HWND = pelora::win::HWND;

class VideoRender : public VideoRenderInterface {
 public:
  // 0: taken; 1: dropped (a null frame, which clears, or a device being
  // reset); 2: no renderer on a device at the moment.
  int OnFrame(ref_ptr<BaseVideoFrame> frame) override = 0;
  virtual void SetMirror(bool mirror) = 0;

  // A new renderer for the window, null on failure.
  static ref_ptr<VideoRender> Make(HWND hwnd);

 protected:
  VideoRender() = default;
  ~VideoRender() override = default;
};

// The render context of the calling thread. Not reference-counted.
class VideoRenderContext {
 public:
  virtual ref_ptr<VideoRender> GetOrCreateVideoRender(HWND hwnd) = 0;

  // The calling thread's context, made on first use; null when it cannot be
  // made (the next call tries again).
  static VideoRenderContext* Instance();
  // Lets the calling thread's context go.
  static void Release();

 protected:
  VideoRenderContext() = default;
  virtual ~VideoRenderContext() = default;
};

// An NV12 Direct3D 11 texture of the host, drawn without copying its pixels.
class Texture2DFrame : public BaseVideoFrame {
 public:
  ~Texture2DFrame() override;
  Type GetType() const override { return Texture2D; }
  const I420Frame* GetI420() const override { return nullptr; }
  const NV12Frame* GetNV12() const override { return nullptr; }
  const Texture2DFrame* GetTexture2D() const override { return this; }
  // Kept for the host's own use; the renderer calls none of these four.
  virtual void* Reserved1() const = 0;
  virtual void* Reserved2() const = 0;
  virtual void* Reserved3() const = 0;
  // The frame's texture opened on the renderer's device (a new reference),
  // or null.
  virtual pelora::d3d11::ID3D11Texture2D* OpenSharedTexture(
      pelora::d3d11::ID3D11Device* device) const = 0;
  virtual void* Reserved4() const = 0;
  virtual pelora::d3d11::D3D11_TEXTURE2D_DESC Desc() const = 0;
  // Waits, on the renderer's context, for the host's decoder to finish the
  // texture.
  virtual void WaitForDecode(pelora::d3d11::ID3D11DeviceContext4* context) const;

 protected:
  Texture2DFrame() = default;
};

}  // namespace velto
