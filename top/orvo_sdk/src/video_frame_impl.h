// The SDK's frames over the desktop-capture kit's buffers.
#pragma once

#include "orvo_sdk/video_frame.h"
#include "platform/desktop_capture/desktop_frame.h"
#include "platform/desktop_capture/video_buffers.h"

#include <cstdint>

namespace velto {

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// Fits a size into a long side and a short side, keeping the aspect ratio
// as far as even sides allow (sides are even, at least 2).
FrameSize FitFrameSize(std::uint32_t width, std::uint32_t height, std::uint32_t max_long = 2880,
                       std::uint32_t max_short = 1620);

class BaseI420Frame : public I420Frame {
 public:
  VideoFrameRotation Rotation() const override { return rotation_; }
  int Width() const override { return buffer_ ? buffer_->width() : 0; }
  int Height() const override { return buffer_ ? buffer_->height() : 0; }
  std::int64_t Timestamp() const override { return timestamp_ms_; }
  VideoColorInfo ColorInfo() const override { return color_; }
  ref_ptr<NV12Frame> ToNV12() const override;
  int StrideY() const override { return buffer_ ? buffer_->StrideY() : 0; }
  int StrideU() const override { return buffer_ ? buffer_->StrideU() : 0; }
  int StrideV() const override { return buffer_ ? buffer_->StrideV() : 0; }
  const std::uint8_t* DataY() const override { return buffer_ ? buffer_->DataY() : nullptr; }
  const std::uint8_t* DataU() const override { return buffer_ ? buffer_->DataU() : nullptr; }
  const std::uint8_t* DataV() const override { return buffer_ ? buffer_->DataV() : nullptr; }

 protected:
  BaseI420Frame(webrtc::scoped_refptr<webrtc::I420Buffer> buffer, std::int64_t timestamp_ms,
                VideoFrameRotation rotation, VideoColorInfo color)
      : buffer_(std::move(buffer)), timestamp_ms_(timestamp_ms), rotation_(rotation),
        color_(color) {}
  // The kit's copy of the pixels, or null when there are none.
  webrtc::scoped_refptr<webrtc::I420Buffer> CopyBuffer() const;

  webrtc::scoped_refptr<webrtc::I420Buffer> buffer_;
  std::int64_t timestamp_ms_;
  VideoFrameRotation rotation_;
  VideoColorInfo color_;
};

// Frames made by Create and by capture.
class I420FrameImpl final : public BaseI420Frame {
 public:
  I420FrameImpl(webrtc::scoped_refptr<webrtc::I420Buffer> buffer, std::int64_t timestamp_ms,
                VideoFrameRotation rotation, VideoColorInfo color = {})
      : BaseI420Frame(std::move(buffer), timestamp_ms, rotation, color) {}
  ref_ptr<I420Frame> Copy() const override;

  // A captured frame, fitted into 2880 x 1620, stamped with the moment its
  // capture began; null for a frame without pixels.
  static ref_ptr<I420Frame> FromDesktopFrame(const webrtc::DesktopFrame& frame);
  // Only while the frame is not yet shared.
  void SetTimestamp(std::int64_t timestamp_ms) { timestamp_ms_ = timestamp_ms; }
};

// Frames converted from NV12 for the renderers.
class I420FrameForRender final : public BaseI420Frame {
 public:
  I420FrameForRender(webrtc::scoped_refptr<webrtc::I420Buffer> buffer, std::int64_t timestamp_ms,
                     VideoFrameRotation rotation, VideoColorInfo color = {})
      : BaseI420Frame(std::move(buffer), timestamp_ms, rotation, color) {}
  ref_ptr<I420Frame> Copy() const override;
};

class BaseNV12Frame final : public NV12Frame {
 public:
  BaseNV12Frame(webrtc::scoped_refptr<webrtc::NV12Buffer> buffer, std::int64_t timestamp_ms,
                VideoFrameRotation rotation, VideoColorInfo color = {})
      : buffer_(std::move(buffer)), timestamp_ms_(timestamp_ms), rotation_(rotation),
        color_(color) {}

  VideoFrameRotation Rotation() const override { return rotation_; }
  int Width() const override { return buffer_ ? buffer_->width() : 0; }
  int Height() const override { return buffer_ ? buffer_->height() : 0; }
  std::int64_t Timestamp() const override { return timestamp_ms_; }
  VideoColorInfo ColorInfo() const override { return color_; }
  ref_ptr<I420Frame> ToI420() const override;
  ref_ptr<NV12Frame> Copy() const override;
  std::uint32_t ChromaWidth() const override {
    return buffer_ ? static_cast<std::uint32_t>(buffer_->ChromaWidth()) : 0;
  }
  std::uint32_t ChromaHeight() const override {
    return buffer_ ? static_cast<std::uint32_t>(buffer_->ChromaHeight()) : 0;
  }
  int StrideY() const override { return buffer_ ? buffer_->StrideY() : 0; }
  int StrideUV() const override { return buffer_ ? buffer_->StrideUV() : 0; }
  const std::uint8_t* DataY() const override { return buffer_ ? buffer_->DataY() : nullptr; }
  const std::uint8_t* DataUV() const override { return buffer_ ? buffer_->DataUV() : nullptr; }

 private:
  webrtc::scoped_refptr<webrtc::NV12Buffer> buffer_;
  std::int64_t timestamp_ms_;
  VideoFrameRotation rotation_;
  VideoColorInfo color_;
};

}  // namespace velto
