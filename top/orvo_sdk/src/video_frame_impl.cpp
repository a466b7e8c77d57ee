/*
 * Builds and converts the SDK's video frames. Create functions validate the host's planes and copy
 * them into owned webrtc buffers. I420 and NV12 frames convert into one another and copy
 * themselves, keeping timestamp, rotation and color. Desktop captures in 32-bit ARGB are shrunk
 * with FitFrameSize when needed and converted to I420. Sizes are checked to fit both 32-bit
 * lengths and the int parameters libyuv and webrtc take.
 */
#include "top/orvo_sdk/src/video_frame_impl.h"

#include "platform/desktop_capture/time_utils.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>
#include <libyuv/video_common.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace velto {
namespace {

// A plane of `rows` rows of `stride` bytes fits the 32-bit sizes of frames.
bool plane_fits(unsigned stride, unsigned rows) {
  // The product is taken in 64 bits so it cannot wrap first. Example: stride 4096 times 1'048'576
  // rows is one past the 32-bit limit, so the check fails.
  return static_cast<std::uint64_t>(stride) * rows <= std::numeric_limits<std::uint32_t>::max();
}

std::uint32_t even_at_least_two(std::uint64_t side) {
  // Clearing the low bit rounds odd sides down, so 1081 becomes 1080 and 5 becomes 4. Results
  // below 4 are held at 2, so 3 gives 2 and 0 gives 2.
  const auto even = static_cast<std::uint32_t>(side & ~std::uint64_t{1});
  return even < 4 ? 2 : even;
}

}  // namespace

// Fits the longer side within max_long and the shorter within max_short, keeping the aspect ratio,
// then makes both sides even. Example: 3840x2160 with limits 1920 and 1080 reduces by the gcd 240
// to 16:9. The short side becomes 9*1920/16 = 1080 and the long side 1920. Portrait 1080x2400
// gives ratio 20:9 and returns 864x1920.
FrameSize FitFrameSize(std::uint32_t width, std::uint32_t height, std::uint32_t max_long,
                       std::uint32_t max_short) {
  const bool landscape = width >= height;
  const std::uint64_t L = landscape ? width : height;
  const std::uint64_t S = landscape ? height : width;
  // Held at 1 so that a 0x0 frame divides by 1 rather than 0.
  const std::uint64_t g = std::max<std::uint64_t>(std::gcd(L, S), 1);
  // Using the reduced ratio keeps the products small and preserves proportion, up to integer
  // division.
  const std::uint64_t l = std::max<std::uint64_t>(L / g, 1), s = std::max<std::uint64_t>(S / g, 1);
  std::uint64_t fitted_long = L, fitted_short = S;
  // Products in 64 bits: a side times the maximum must not wrap.
  if (L > max_long) {
    fitted_short = s * max_long / l;
    fitted_long = max_long;
  }
  // Checked after the first step, so a frame that is both too long and too tall ends within both
  // limits. Example: 1000x900 with limits 1920 and 540 has ratio 10:9. The long side becomes
  // 10*540/9 = 600, giving 600x540.
  if (fitted_short > max_short) {
    fitted_long = l * max_short / s;
    fitted_short = max_short;
  }
  const std::uint32_t out_long = even_at_least_two(fitted_long);
  const std::uint32_t out_short = even_at_least_two(fitted_short);
  // Sides go back in the input's orientation; a square counts as landscape.
  return landscape ? FrameSize{out_long, out_short} : FrameSize{out_short, out_long};
}

ref_ptr<I420Frame> I420Frame::Create(unsigned width, unsigned height, unsigned stride_y,
                                     unsigned stride_u, unsigned stride_v, const uint8_t* y,
                                     const uint8_t* u, const uint8_t* v, uint64_t timestamp_ms,
                                     VideoFrameRotation rotation) {
  // Checked before anything is read: the planes are the host's memory.
  if (y == nullptr || u == nullptr || v == nullptr || width == 0 || height == 0) return nullptr;
  // Chroma planes round up, so width 5 gives a chroma width of 3.
  const unsigned chroma_width = width / 2 + (width & 1);
  const unsigned chroma_height = height / 2 + (height & 1);
  // Each row must hold its pixels, so a stride below the plane's width is refused.
  if (stride_y < width || stride_u < chroma_width || stride_v < chroma_width) return nullptr;
  if (!plane_fits(stride_y, height) || !plane_fits(stride_u, chroma_height) ||
      !plane_fits(stride_v, chroma_height))
    return nullptr;
  // The webrtc and libyuv calls take int, so every size must also fit in int.
  constexpr unsigned kIntMax = std::numeric_limits<int>::max();
  if (width > kIntMax || height > kIntMax || stride_y > kIntMax || stride_u > kIntMax ||
      stride_v > kIntMax)
    return nullptr;
  // The planes are copied, so the frame keeps no pointer into the host's memory.
  auto buffer = webrtc::I420Buffer::Copy(static_cast<int>(width), static_cast<int>(height), y,
                                         static_cast<int>(stride_y), u, static_cast<int>(stride_u),
                                         v, static_cast<int>(stride_v));
  if (!buffer) return nullptr;
  return ref_ptr<I420Frame>(
      new I420FrameImpl(std::move(buffer), static_cast<std::int64_t>(timestamp_ms), rotation));
}

ref_ptr<NV12Frame> NV12Frame::Create(unsigned width, unsigned height, unsigned stride_y,
                                     unsigned stride_uv, const uint8_t* y, const uint8_t* uv,
                                     uint64_t timestamp_ms, VideoFrameRotation rotation) {
  if (y == nullptr || uv == nullptr || width == 0 || height == 0) return nullptr;
  // Interleaved U and V take two bytes per chroma sample, so width 5 gives a 6-byte row. The value
  // is kept in 64 bits so doubling a large chroma width cannot wrap.
  const std::uint64_t uv_row = 2 * static_cast<std::uint64_t>(width / 2 + (width & 1));
  const unsigned chroma_height = height / 2 + (height & 1);
  if (stride_y < width || stride_uv < uv_row) return nullptr;
  if (!plane_fits(stride_y, height) || !plane_fits(stride_uv, chroma_height)) return nullptr;
  constexpr unsigned kIntMax = std::numeric_limits<int>::max();
  if (width > kIntMax || height > kIntMax || stride_y > kIntMax || stride_uv > kIntMax)
    return nullptr;
  auto buffer = webrtc::NV12Buffer::Create(static_cast<int>(width), static_cast<int>(height),
                                           static_cast<int>(stride_y), static_cast<int>(stride_uv));
  if (!buffer) return nullptr;
  // Copies row by row between the host's strides and the buffer's; any failure code returns null.
  if (libyuv::NV12Copy(y, static_cast<int>(stride_y), uv, static_cast<int>(stride_uv),
                       buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataUV(),
                       buffer->StrideUV(), static_cast<int>(width), static_cast<int>(height)) != 0)
    return nullptr;
  return ref_ptr<NV12Frame>(
      new BaseNV12Frame(std::move(buffer), static_cast<std::int64_t>(timestamp_ms), rotation));
}

webrtc::scoped_refptr<webrtc::I420Buffer> BaseI420Frame::CopyBuffer() const {
  // Makes a deep copy; a frame without a buffer gives null.
  return buffer_ ? webrtc::I420Buffer::Copy(*buffer_) : nullptr;
}

ref_ptr<NV12Frame> BaseI420Frame::ToNV12() const {
  if (!buffer_) return nullptr;
  auto nv12 = webrtc::NV12Buffer::Create(buffer_->width(), buffer_->height());
  if (!nv12) return nullptr;
  if (libyuv::I420ToNV12(buffer_->DataY(), buffer_->StrideY(), buffer_->DataU(),
                         buffer_->StrideU(), buffer_->DataV(), buffer_->StrideV(),
                         nv12->MutableDataY(), nv12->StrideY(), nv12->MutableDataUV(),
                         nv12->StrideUV(), buffer_->width(), buffer_->height()) != 0)
    return nullptr;
  // Timestamp, rotation and color carry over to the new frame.
  return ref_ptr<NV12Frame>(new BaseNV12Frame(std::move(nv12), timestamp_ms_, rotation_, color_));
}

ref_ptr<I420Frame> I420FrameImpl::Copy() const {
  return ref_ptr<I420Frame>(new I420FrameImpl(CopyBuffer(), timestamp_ms_, rotation_, color_));
}

// Each subclass copies into its own type, so a copy of a render frame is still a render frame.
ref_ptr<I420Frame> I420FrameForRender::Copy() const {
  return ref_ptr<I420Frame>(
      new I420FrameForRender(CopyBuffer(), timestamp_ms_, rotation_, color_));
}

ref_ptr<I420Frame> BaseNV12Frame::ToI420() const {
  if (!buffer_) return nullptr;
  auto i420 = buffer_->ToI420();
  if (!i420) return nullptr;
  // The converted frame is an I420FrameForRender, not an I420FrameImpl.
  return ref_ptr<I420Frame>(new I420FrameForRender(std::move(i420), timestamp_ms_, rotation_, color_));
}

ref_ptr<NV12Frame> BaseNV12Frame::Copy() const {
  // A frame without a buffer copies to another frame without one, where the conversions return
  // null instead.
  if (!buffer_)
    return ref_ptr<NV12Frame>(new BaseNV12Frame(nullptr, timestamp_ms_, rotation_, color_));
  // Created with the source strides, so each plane copies in one memcpy, padding included.
  // Example: stride 1280 and height 720 copy 921'600 bytes of Y.
  auto copy = webrtc::NV12Buffer::Create(buffer_->width(), buffer_->height(), buffer_->StrideY(),
                                         buffer_->StrideUV());
  if (!copy) return nullptr;
  std::memcpy(copy->MutableDataY(), buffer_->DataY(),
              static_cast<std::size_t>(buffer_->StrideY()) * buffer_->height());
  std::memcpy(copy->MutableDataUV(), buffer_->DataUV(),
              static_cast<std::size_t>(buffer_->StrideUV()) * buffer_->ChromaHeight());
  return ref_ptr<NV12Frame>(new BaseNV12Frame(std::move(copy), timestamp_ms_, rotation_, color_));
}

ref_ptr<I420Frame> I420FrameImpl::FromDesktopFrame(const webrtc::DesktopFrame& frame) {
  const webrtc::DesktopRect rect = frame.rect();
  if (frame.data() == nullptr || rect.width() <= 0 || rect.height() <= 0) return nullptr;
  const int width = rect.width(), height = rect.height();
  const std::int64_t timestamp = webrtc::TimeMillis() - frame.capture_time_ms();
  // Uses FitFrameSize's default limits. Its result is always even, so an odd source side alone
  // sends the frame down the scaling path.
  const FrameSize fitted =
      FitFrameSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  const int out_width = static_cast<int>(fitted.width);
  const int out_height = static_cast<int>(fitted.height);

  auto buffer = webrtc::I420Buffer::Create(out_width, out_height);
  if (!buffer) return nullptr;
  // Same size: one libyuv call converts ARGB straight into the I420 planes.
  if (out_width == width && out_height == height) {
    if (libyuv::ARGBToI420(frame.data(), frame.stride(), buffer->MutableDataY(), buffer->StrideY(),
                           buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(),
                           buffer->StrideV(), width, height) != 0)
      return nullptr;
  } else {
    // Scaled rows are packed with no padding, so each row is out_width times kBytesPerPixel bytes.
    const int scaled_stride = out_width * webrtc::DesktopFrame::kBytesPerPixel;
    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(scaled_stride) * out_height, 0);
    // Box filtering averages source pixels when shrinking.
    if (libyuv::ARGBScale(frame.data(), frame.stride(), width, height, scaled.data(),
                          scaled_stride, out_width, out_height, libyuv::kFilterBox) != 0)
      return nullptr;
    // The whole scaled buffer is read as ARGB, with no crop and no rotation.
    if (libyuv::ConvertToI420(scaled.data(), scaled.size(), buffer->MutableDataY(),
                              buffer->StrideY(), buffer->MutableDataU(), buffer->StrideU(),
                              buffer->MutableDataV(), buffer->StrideV(), 0, 0, out_width,
                              out_height, out_width, out_height, libyuv::kRotate0,
                              libyuv::FOURCC_ARGB) != 0)
      return nullptr;
  }
  // Desktop frames always leave here with rotation 0.
  return ref_ptr<I420Frame>(new I420FrameImpl(std::move(buffer), timestamp, Rotation0));
}

}  // namespace velto
