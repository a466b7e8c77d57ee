// A captured frame: 32-bit pixels in libyuv's ARGB order (bytes B, G, R, A).
#pragma once

#include "platform/desktop_capture/desktop_geometry.h"

#include <cstdint>
#include <memory>

namespace webrtc {

class DesktopFrame {
 public:
  static constexpr int kBytesPerPixel = 4;

  DesktopFrame(const DesktopFrame&) = delete;
  DesktopFrame& operator=(const DesktopFrame&) = delete;
  virtual ~DesktopFrame() = default;

  const DesktopSize& size() const { return size_; }
  int stride() const { return stride_; }
  std::uint8_t* data() const { return data_; }
  // Where the frame lies on the desktop.
  DesktopVector top_left() const { return top_left_; }
  void set_top_left(const DesktopVector& top_left) { top_left_ = top_left; }
  DesktopRect rect() const { return DesktopRect::MakeOriginSize(top_left_, size_); }

  // How long the capture of this frame took.
  std::int64_t capture_time_ms() const { return capture_time_ms_; }
  void set_capture_time_ms(std::int64_t ms) { capture_time_ms_ = ms; }

  const DesktopRegion& updated_region() const { return updated_region_; }
  DesktopRegion* mutable_updated_region() { return &updated_region_; }

  std::uint8_t* GetFrameDataAtPos(const DesktopVector& pos) const {
    return data_ + static_cast<std::ptrdiff_t>(stride_) * pos.y() + kBytesPerPixel * pos.x();
  }

 protected:
  DesktopFrame(DesktopSize size, int stride, std::uint8_t* data)
      : size_(size), stride_(stride), data_(data) {}

 private:
  DesktopSize size_;
  int stride_;
  std::uint8_t* data_;
  DesktopVector top_left_;
  std::int64_t capture_time_ms_ = 0;
  DesktopRegion updated_region_;
};

namespace detail {
// Comes before the frame base, so the pixels exist when the base points at them.
struct OwnedPixels {
  std::unique_ptr<std::uint8_t[]> pixels;
};
}  // namespace detail

// A frame owning its zero-filled pixels, stride width * 4.
class BasicDesktopFrame : private detail::OwnedPixels, public DesktopFrame {
 public:
  explicit BasicDesktopFrame(DesktopSize size);
  static std::unique_ptr<DesktopFrame> CopyOf(const DesktopFrame& frame);
};

// A frame over pixels someone else owns, for as long as they live.
class WrappedDesktopFrame : public DesktopFrame {
 public:
  WrappedDesktopFrame(DesktopSize size, int stride, std::uint8_t* data)
      : DesktopFrame(size, stride, data) {}
};

}  // namespace webrtc
