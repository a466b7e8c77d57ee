/*
 * Builds reference-counted I420 and NV12 buffers, each one aligned allocation holding its planes
 * back to back at offsets fixed in Create. Create checks sizes and strides before allocating and
 * returns null on any failure. Copy and ToI420 make a destination with packed default strides and
 * let libyuv read the source strides.
 */
#include "platform/desktop_capture/video_buffers.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include <climits>
#include <cstdlib>
#include <limits>

namespace webrtc {
namespace detail {

// Memory from aligned_alloc is given back with free.
void AlignedFree::operator()(std::uint8_t* p) const { std::free(p); }

}  // namespace detail

namespace {

// libyuv's row functions read in 64-byte strides when planes allow it.
constexpr std::size_t kAlignment = 64;

detail::AlignedBytes allocate(std::size_t bytes) {
  // aligned_alloc takes a size that is a multiple of the alignment, so 25 bytes become 64 and 130
  // become 192.
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  return detail::AlignedBytes(static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, rounded)));
}

// Total bytes of planes of the given rows and strides, or 0 when a plane
// does not fit its stride or the buffer passes the kit's int range.
std::size_t plane_bytes(std::initializer_list<std::pair<long long, long long>> planes) {
  long long total = 0;
  // Sums in long long, so rows * stride of int values cannot overflow before the int limit is
  // applied to the total.
  for (auto [rows, stride] : planes) total += rows * stride;
  if (total <= 0 || total > std::numeric_limits<int>::max()) return 0;
  return static_cast<std::size_t>(total);
}

// (n + 1) / 2 without overflowing at the top of the int range.
int half_up(int n) { return n / 2 + (n & 1); }

}  // namespace

scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height) {
  // Default strides pack the rows: width for Y, and half_up(width) for U and V.
  return Create(width, height, width, half_up(width), half_up(width));
}

scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height, int stride_y, int stride_u,
                                             int stride_v) {
  if (width <= 0 || height <= 0) return nullptr;
  const int chroma_width = half_up(width);
  const int chroma_height = half_up(height);
  if (stride_y < width || stride_u < chroma_width || stride_v < chroma_width) return nullptr;
  const std::size_t bytes = plane_bytes(
      {{height, stride_y}, {chroma_height, stride_u}, {chroma_height, stride_v}});
  if (bytes == 0) return nullptr;
  // The scoped_refptr takes the first reference. Returning nullptr after a failed allocation drops
  // it and deletes the buffer.
  scoped_refptr<I420Buffer> b(new I420Buffer);
  b->width_ = width;
  b->height_ = height;
  b->stride_y_ = stride_y;
  b->stride_u_ = stride_u;
  b->stride_v_ = stride_v;
  // Planes sit back to back: for 5x3 with packed strides, U starts at 15 and V at 15 + 3 * 2 = 21.
  b->offset_u_ = static_cast<std::size_t>(stride_y) * static_cast<std::size_t>(height);
  b->offset_v_ = b->offset_u_ + static_cast<std::size_t>(stride_u) * chroma_height;
  b->data_ = allocate(bytes);
  if (!b->data_) return nullptr;
  return b;
}

scoped_refptr<I420Buffer> I420Buffer::Copy(int width, int height, const std::uint8_t* data_y,
                                           int stride_y, const std::uint8_t* data_u,
                                           int stride_u, const std::uint8_t* data_v,
                                           int stride_v) {
  if (data_y == nullptr || data_u == nullptr || data_v == nullptr) return nullptr;
  auto b = Create(width, height);
  if (!b) return nullptr;
  // libyuv reports failure with a nonzero result, and the new buffer is then released.
  if (libyuv::I420Copy(data_y, stride_y, data_u, stride_u, data_v, stride_v, b->MutableDataY(),
                       b->StrideY(), b->MutableDataU(), b->StrideU(), b->MutableDataV(),
                       b->StrideV(), width, height) != 0)
    return nullptr;
  return b;
}

scoped_refptr<I420Buffer> I420Buffer::Copy(const I420Buffer& source) {
  return Copy(source.width(), source.height(), source.DataY(), source.StrideY(),
              source.DataU(), source.StrideU(), source.DataV(), source.StrideV());
}

scoped_refptr<NV12Buffer> NV12Buffer::Create(int width, int height) {
  // 2 * half_up(INT_MAX) is 2^31, which overflows int.
  if (width <= 0 || width == INT_MAX) return nullptr;  // no default UV stride fits
  return Create(width, height, width, 2 * half_up(width));
}

scoped_refptr<NV12Buffer> NV12Buffer::Create(int width, int height, int stride_y,
                                             int stride_uv) {
  if (width <= 0 || height <= 0) return nullptr;
  const int chroma_height = half_up(height);
  // Widened to long long so the doubled chroma width is compared without overflow; each UV row
  // needs two bytes per chroma column.
  if (stride_y < width || stride_uv < 2 * static_cast<long long>(half_up(width))) return nullptr;
  const std::size_t bytes = plane_bytes({{height, stride_y}, {chroma_height, stride_uv}});
  if (bytes == 0) return nullptr;
  scoped_refptr<NV12Buffer> b(new NV12Buffer);
  b->width_ = width;
  b->height_ = height;
  b->stride_y_ = stride_y;
  b->stride_uv_ = stride_uv;
  b->offset_uv_ = static_cast<std::size_t>(stride_y) * static_cast<std::size_t>(height);
  b->data_ = allocate(bytes);
  if (!b->data_) return nullptr;
  return b;
}

scoped_refptr<I420Buffer> NV12Buffer::ToI420() const {
  // The destination gets packed default strides, and NV12ToI420 splits the interleaved UV rows
  // into separate U and V planes.
  auto i420 = I420Buffer::Create(width_, height_);
  if (!i420) return nullptr;
  if (libyuv::NV12ToI420(DataY(), stride_y_, DataUV(), stride_uv_, i420->MutableDataY(),
                         i420->StrideY(), i420->MutableDataU(), i420->StrideU(),
                         i420->MutableDataV(), i420->StrideV(), width_, height_) != 0)
    return nullptr;
  return i420;
}

}  // namespace webrtc
