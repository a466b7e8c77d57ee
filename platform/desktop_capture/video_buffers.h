// The kit's planar video buffers. Sizes and strides that cannot describe a
// buffer (a side of 0 or less, a stride below its row, more than 2^31 bytes)
// give a null buffer rather than the kit's fatal check.
#pragma once

#include "platform/desktop_capture/scoped_refptr.h"

#include <cstdint>
#include <memory>

namespace webrtc {

namespace detail {
struct AlignedFree {
  void operator()(std::uint8_t* p) const;
};
using AlignedBytes = std::unique_ptr<std::uint8_t[], AlignedFree>;
}  // namespace detail

class I420Buffer : public RefCountedBase {
 public:
  // Strides width, (width + 1) / 2, (width + 1) / 2.
  static scoped_refptr<I420Buffer> Create(int width, int height);
  static scoped_refptr<I420Buffer> Create(int width, int height, int stride_y, int stride_u,
                                          int stride_v);
  // A new buffer with default strides holding a copy of the planes (I420Copy).
  static scoped_refptr<I420Buffer> Copy(int width, int height, const std::uint8_t* data_y,
                                        int stride_y, const std::uint8_t* data_u, int stride_u,
                                        const std::uint8_t* data_v, int stride_v);
  static scoped_refptr<I420Buffer> Copy(const I420Buffer& source);

  int width() const { return width_; }
  int height() const { return height_; }
  int ChromaWidth() const { return (width_ + 1) / 2; }
  int ChromaHeight() const { return (height_ + 1) / 2; }
  int StrideY() const { return stride_y_; }
  int StrideU() const { return stride_u_; }
  int StrideV() const { return stride_v_; }
  const std::uint8_t* DataY() const { return data_.get(); }
  const std::uint8_t* DataU() const { return data_.get() + offset_u_; }
  const std::uint8_t* DataV() const { return data_.get() + offset_v_; }
  std::uint8_t* MutableDataY() { return data_.get(); }
  std::uint8_t* MutableDataU() { return data_.get() + offset_u_; }
  std::uint8_t* MutableDataV() { return data_.get() + offset_v_; }

 private:
  I420Buffer() = default;
  int width_ = 0, height_ = 0, stride_y_ = 0, stride_u_ = 0, stride_v_ = 0;
  std::size_t offset_u_ = 0, offset_v_ = 0;
  detail::AlignedBytes data_;
};

class NV12Buffer : public RefCountedBase {
 public:
  // Strides width and 2 * ((width + 1) / 2).
  static scoped_refptr<NV12Buffer> Create(int width, int height);
  static scoped_refptr<NV12Buffer> Create(int width, int height, int stride_y, int stride_uv);

  int width() const { return width_; }
  int height() const { return height_; }
  int ChromaWidth() const { return (width_ + 1) / 2; }
  int ChromaHeight() const { return (height_ + 1) / 2; }
  int StrideY() const { return stride_y_; }
  int StrideUV() const { return stride_uv_; }
  const std::uint8_t* DataY() const { return data_.get(); }
  const std::uint8_t* DataUV() const { return data_.get() + offset_uv_; }
  std::uint8_t* MutableDataY() { return data_.get(); }
  std::uint8_t* MutableDataUV() { return data_.get() + offset_uv_; }

  // A new I420 buffer of the same size (NV12ToI420); null if that fails.
  scoped_refptr<I420Buffer> ToI420() const;

 private:
  NV12Buffer() = default;
  int width_ = 0, height_ = 0, stride_y_ = 0, stride_uv_ = 0;
  std::size_t offset_uv_ = 0;
  detail::AlignedBytes data_;
};

}  // namespace webrtc
