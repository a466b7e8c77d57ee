// Sizes, points, rectangles and regions of the capture kit.
#pragma once

#include <cstdint>
#include <vector>

namespace webrtc {

// A point or offset on the desktop, starting at (0, 0) and compared member by member.
class DesktopVector {
 public:
  DesktopVector() = default;
  DesktopVector(std::int32_t x, std::int32_t y) : x_(x), y_(y) {}
  std::int32_t x() const { return x_; }
  std::int32_t y() const { return y_; }
  friend bool operator==(const DesktopVector&, const DesktopVector&) = default;

 private:
  std::int32_t x_ = 0, y_ = 0;
};

class DesktopSize {
 public:
  DesktopSize() = default;
  DesktopSize(std::int32_t width, std::int32_t height) : width_(width), height_(height) {}
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  // Zero or negative in either dimension counts as empty, so DesktopSize(-1, 5) is empty.
  bool is_empty() const { return width_ <= 0 || height_ <= 0; }
  friend bool operator==(const DesktopSize&, const DesktopSize&) = default;

 private:
  std::int32_t width_ = 0, height_ = 0;
};

class DesktopRect {
 public:
  static DesktopRect MakeXYWH(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    // Stores edges, not extent: MakeXYWH(10, 20, 3, 2) holds left 10, top 20, right 13, bottom 22.
    return DesktopRect(x, y, x + w, y + h);
  }
  static DesktopRect MakeLTRB(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    return DesktopRect(l, t, r, b);
  }
  static DesktopRect MakeWH(std::int32_t w, std::int32_t h) { return MakeXYWH(0, 0, w, h); }
  static DesktopRect MakeSize(const DesktopSize& s) { return MakeWH(s.width(), s.height()); }
  static DesktopRect MakeOriginSize(const DesktopVector& o, const DesktopSize& s) {
    return MakeXYWH(o.x(), o.y(), s.width(), s.height());
  }

  DesktopRect() = default;
  std::int32_t left() const { return left_; }
  std::int32_t top() const { return top_; }
  std::int32_t right() const { return right_; }
  std::int32_t bottom() const { return bottom_; }
  // Width and height are derived from the edges, so they come out negative when right lies left of
  // left.
  std::int32_t width() const { return right_ - left_; }
  std::int32_t height() const { return bottom_ - top_; }
  DesktopVector top_left() const { return {left_, top_}; }
  DesktopSize size() const { return {width(), height()}; }
  // Empty when either span is zero or inverted; MakeLTRB(3, 0, 1, 5) is empty.
  bool is_empty() const { return left_ >= right_ || top_ >= bottom_; }
  friend bool operator==(const DesktopRect&, const DesktopRect&) = default;

 private:
  // Private, so every rectangle comes from a Make factory or is the default all-zero one.
  DesktopRect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
      : left_(l), top_(t), right_(r), bottom_(b) {}
  std::int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

// The changed parts of a frame, as the list of rectangles they were added as.
class DesktopRegion {
 public:
  // Empty rectangles are dropped and the others are kept as given, with no merging of overlaps, so
  // rects().size() counts the non-empty adds.
  void AddRect(const DesktopRect& rect) {
    if (!rect.is_empty()) rects_.push_back(rect);
  }
  void Clear() { rects_.clear(); }
  bool is_empty() const { return rects_.empty(); }
  const std::vector<DesktopRect>& rects() const { return rects_; }

 private:
  std::vector<DesktopRect> rects_;
};

}  // namespace webrtc
