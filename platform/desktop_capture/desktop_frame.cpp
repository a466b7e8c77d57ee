/*
 * Builds frames that own their pixel storage, and copies any frame into one. Both helpers give 0
 * for an empty size, so an empty frame has no rows.
 */
#include "platform/desktop_capture/desktop_frame.h"

#include <cstring>

namespace webrtc {
namespace {

std::size_t row_bytes(DesktopSize size) {
  return size.is_empty() ? 0 : static_cast<std::size_t>(size.width()) * DesktopFrame::kBytesPerPixel;
}

std::size_t rows(DesktopSize size) {
  return size.is_empty() ? 0 : static_cast<std::size_t>(size.height());
}

}  // namespace

// The buffer gets one byte more than its rows need, so even an empty size yields a non-null array.
// The initialisers follow the base order, so pixels exists before the base stores pixels.get().
BasicDesktopFrame::BasicDesktopFrame(DesktopSize size)
    : OwnedPixels{std::unique_ptr<std::uint8_t[]>(
          new std::uint8_t[row_bytes(size) * rows(size) + 1]())},
      DesktopFrame(size, static_cast<int>(row_bytes(size)), pixels.get()) {}

std::unique_ptr<DesktopFrame> BasicDesktopFrame::CopyOf(const DesktopFrame& frame) {
  auto copy = std::make_unique<BasicDesktopFrame>(frame.size());
  // Copies row by row because the source stride may be wider than the copy's packed width * 4. A
  // 3x2 source with stride 16 gives 12 bytes per row into a copy of stride 12.
  for (std::size_t y = 0; y < rows(frame.size()); ++y)
    std::memcpy(copy->data() + y * static_cast<std::size_t>(copy->stride()),
                frame.data() + y * static_cast<std::size_t>(frame.stride()),
                row_bytes(frame.size()));
  copy->set_top_left(frame.top_left());
  copy->set_capture_time_ms(frame.capture_time_ms());
  *copy->mutable_updated_region() = frame.updated_region();
  return copy;
}

}  // namespace webrtc
