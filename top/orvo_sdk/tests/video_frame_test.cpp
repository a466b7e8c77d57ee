/*
 * Checks the video frame helpers against fixed expectations. FitFrameSize bounds a size, and
 * I420FrameImpl::FromDesktopFrame turns a BGRA desktop capture into an I420 frame, either directly
 * or through the box scaler when the fitted size differs from the capture's. Create checks the
 * caller's planes and copies them, and the conversion and copy methods carry timestamp, rotation
 * and pixels between I420 and NV12. Desktop frames are built in memory, solid or patterned, so
 * luma values and plane bytes can be compared exactly or within the scaler's rounding.
 */
#include "top/orvo_sdk/src/video_frame_impl.h"

#include "platform/desktop_capture/time_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace velto {
namespace {

// The expected sizes keep the long side at most 2880 and the short side at most 1620, in
// proportion and even. For example, 3840x2160 scales by 0.75 to 2880x1620, and 5120x1440 scales by
// 0.5625 to 2880x810. For 3000x3000 the short-side bound wins at 1620. Odd sides go down to even,
// as 1921 goes to 1920, except that sides below 2 go up to 2.
TEST(FitFrameSize, LongAndShortSidesAreBoundedAndEven) {
  struct Case {
    std::uint32_t w, h;
    FrameSize fitted;
  };
  const Case cases[] = {
      {3840, 2160, {2880, 1620}}, {5120, 1440, {2880, 810}},  {1366, 768, {1366, 768}},
      {3000, 3000, {1620, 1620}}, {1921, 1080, {1920, 1080}}, {1620, 2880, {1620, 2880}},
      {1079, 1921, {1078, 1920}}, {1, 1, {2, 2}},             {3, 1, {2, 2}},
      {2160, 3840, {1620, 2880}},
      // Large sides must not wrap in the products of the fitting; nearly
      // square frames end square, as 3000 x 3000 does.
      {2000000, 1999999, {1620, 1620}}, {2000000, 3, {2880, 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FitFrameSize(c.w, c.h), c.fitted) << c.w << "x" << c.h;
}

// A desktop frame of one colour (bytes B, G, R, A).
std::unique_ptr<webrtc::DesktopFrame> SolidFrame(int width, int height, std::uint8_t b,
                                                 std::uint8_t g, std::uint8_t r) {
  auto frame = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(width, height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = frame->GetFrameDataAtPos(webrtc::DesktopVector(x, y));
      // Alpha is always opaque; only B, G and R vary between callers.
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  return frame;
}

// Only the first case keeps its size and takes the direct path. The others shrink or change to
// even sides and go through the scaler: 3840x2160 to 2880x1620, 1079x1921 to 1078x1920, and 1x1 up
// to 2x2.
TEST(FromDesktopFrame, ConvertsDirectlyOrThroughTheBoxScaler) {
  struct Case {
    int w, h, out_w, out_h;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080}, {3840, 2160, 2880, 1620}, {1079, 1921, 1078, 1920}, {1, 1, 2, 2}};
  for (const auto& c : cases) {
    auto desktop = SolidFrame(c.w, c.h, 255, 255, 255);
    // The capture time is read as an age. The expected timestamp is the clock at conversion minus
    // these 40 ms, so it must lie between before - 40 and after - 40.
    desktop->set_capture_time_ms(40);
    const auto before = webrtc::TimeMillis();
    auto frame = I420FrameImpl::FromDesktopFrame(*desktop);
    const auto after = webrtc::TimeMillis();
    ASSERT_TRUE(frame) << c.w << "x" << c.h;
    EXPECT_EQ(frame->Width(), c.out_w);
    EXPECT_EQ(frame->Height(), c.out_h);
    EXPECT_EQ(frame->Rotation(), Rotation0);
    EXPECT_GE(frame->Timestamp(), before - 40);
    EXPECT_LE(frame->Timestamp(), after - 40);
    // White in limited-range BT.601 (235); the box scaler's fixed-point
    // averaging may lose a little.
    const bool direct = c.w == c.out_w && c.h == c.out_h;
    // This is the last luma sample of the last row, read at the frame's own stride, so it checks
    // that the scaler filled the picture to its far edge.
    const int corner = frame->DataY()[frame->StrideY() * (c.out_h - 1) + c.out_w - 1];
    if (direct) {
      EXPECT_EQ(frame->DataY()[0], 235);
    } else {
      EXPECT_NEAR(frame->DataY()[0], 235, 3) << c.w << "x" << c.h;
    }
    EXPECT_NEAR(corner, 235, 3) << c.w << "x" << c.h;
    // White carries no colour, so chroma sits at the midpoint 128.
    EXPECT_EQ(frame->DataU()[0], 128);
    EXPECT_EQ(frame->ColorInfo().space, 0);
  }
  // A zero side and a frame with no pixel buffer both give a null frame instead of a conversion.
  webrtc::BasicDesktopFrame empty(webrtc::DesktopSize(0, 10));
  EXPECT_FALSE(I420FrameImpl::FromDesktopFrame(empty));
  webrtc::WrappedDesktopFrame no_pixels(webrtc::DesktopSize(4, 4), 16, nullptr);
  EXPECT_FALSE(I420FrameImpl::FromDesktopFrame(no_pixels));
}

// Rows wider than the picture (a capture buffer's padding) are read at the
// frame's stride on both paths: the result is the same as for the picture
// packed tightly, whatever the padding holds.
TEST(FromDesktopFrame, RowsAreReadAtTheFramesStride) {
  struct Case {
    int w, h, padding;
  };
  // 64x8 is within bounds and converts directly, while 3000 wide exceeds the 2880 long side and
  // goes through the scaler, so both paths see padded rows.
  const Case cases[] = {{64, 8, 32}, {3000, 20, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Four bytes per BGRA pixel. The padded layout adds the given number of bytes after each row.
    const int tight = c.w * 4, wide = tight + c.padding;
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(tight) * c.h);
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(wide) * c.h, 0xFF);  // white padding
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // Each channel varies with x, y or both, so a row read at the wrong offset changes the
        // output.
        const std::uint8_t px[4] = {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 29),
                                    static_cast<std::uint8_t>((x + y) * 3), 255};
        std::memcpy(&packed[static_cast<std::size_t>(y) * tight + x * 4], px, 4);
        std::memcpy(&padded[static_cast<std::size_t>(y) * wide + x * 4], px, 4);
      }
    webrtc::WrappedDesktopFrame a(webrtc::DesktopSize(c.w, c.h), tight, packed.data());
    webrtc::WrappedDesktopFrame b(webrtc::DesktopSize(c.w, c.h), wide, padded.data());
    auto expected = I420FrameImpl::FromDesktopFrame(a);
    auto got = I420FrameImpl::FromDesktopFrame(b);
    ASSERT_TRUE(expected && got);
    ASSERT_EQ(got->Width(), expected->Width());
    ASSERT_EQ(got->Height(), expected->Height());
    // Copies only the picture's width from each row, so padding in the output planes never enters
    // the comparison.
    const auto plane = [](const I420Frame& f, int i) {
      const std::uint8_t* data = i == 0 ? f.DataY() : i == 1 ? f.DataU() : f.DataV();
      const int stride = i == 0 ? f.StrideY() : i == 1 ? f.StrideU() : f.StrideV();
      const int w = i == 0 ? f.Width() : static_cast<int>(f.ChromaWidth());
      const int h = i == 0 ? f.Height() : static_cast<int>(f.ChromaHeight());
      std::vector<std::uint8_t> out;
      for (int y = 0; y < h; ++y) out.insert(out.end(), data + y * stride, data + y * stride + w);
      return out;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plane(*got, i), plane(*expected, i)) << "plane " << i;
  }
}

TEST(FrameCreate, RejectsWhatCannotDescribeTheGivenPlanesBeforeReadingThem) {
  // 64 zero bytes, far too few for the largest cases. A Create that read before checking would
  // overrun it.
  static const std::uint8_t p[64] = {};
  struct Case {
    unsigned w, h, sy, su, sv;
    const std::uint8_t *y, *u, *v;
  };
  // These cases cover a null plane, a zero side, a Y stride of 3 below width 4, and width 5, whose
  // chroma rows need (5 + 1) / 2 = 3 bytes, with either U or V stride at 2. The last two cases
  // have sides whose plane sizes exceed 4 GiB.
  const Case bad[] = {
      {4, 4, 4, 2, 2, nullptr, p, p}, {4, 4, 4, 2, 2, p, nullptr, p}, {4, 4, 4, 2, 2, p, p, nullptr},
      {0, 4, 4, 2, 2, p, p, p},       {4, 0, 4, 2, 2, p, p, p},       {4, 4, 3, 2, 2, p, p, p},
      {5, 4, 5, 2, 3, p, p, p},       {5, 4, 5, 3, 2, p, p, p},
      // Planes of more than 4 GiB: the tiny buffer behind them is never read.
      {70000, 70000, 70000, 35000, 35000, p, p, p},
      {0x80000000u, 2, 0x80000000u, 0x40000000u, 0x40000000u, p, p, p},
  };
  for (const auto& c : bad)
    EXPECT_FALSE(I420Frame::Create(c.w, c.h, c.sy, c.su, c.sv, c.y, c.u, c.v, 0, Rotation0))
        << c.w << "x" << c.h << " " << c.sy << "/" << c.su << "/" << c.sv;
  // Five pixels give three chroma pairs, so a UV stride of 5 is too short.
  EXPECT_FALSE(NV12Frame::Create(5, 4, 5, 5, p, p, 0, Rotation0));  // UV rows hold 6 bytes
  EXPECT_FALSE(NV12Frame::Create(4, 4, 4, 4, p, nullptr, 0, Rotation0));
  EXPECT_FALSE(NV12Frame::Create(4, 0, 4, 4, p, p, 0, Rotation0));
  EXPECT_FALSE(NV12Frame::Create(70000, 70000, 70000, 70000, p, p, 0, Rotation0));
}

// The Y source has a stride of 4 for a width of 3. The frame made from it packs Y at stride 3, and
// chroma at (3 + 1) / 2 = 2 per row and 2 rows.
TEST(FrameCreate, CopiesThePlanesIntoAFrameWithDefaultStrides) {
  const std::uint8_t y[] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};  // stride 4
  const std::uint8_t u[] = {10, 11, 12, 13};
  const std::uint8_t v[] = {20, 21, 22, 23};
  auto frame = I420Frame::Create(3, 3, 4, 2, 2, y, u, v, 1234, Rotation90);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->ChromaWidth(), 2u);
  EXPECT_EQ(frame->ChromaHeight(), 2u);
  EXPECT_EQ(frame->StrideY(), 3);
  // 3 rows of 3 luma plus 2 rows each of U and V at stride 2 make 17 bytes.
  EXPECT_EQ(frame->DataSize(), 3u * frame->StrideY() + 2u * (frame->StrideU() + frame->StrideV()));
  // The Y plane holds 1 to 9 with the source's padding zeros dropped; \10 and \11 are octal
  // escapes for 8 and 9.
  EXPECT_EQ(std::memcmp(frame->DataY(), "\1\2\3\4\5\6\7\10\11", 9), 0);
  EXPECT_EQ(frame->DataV()[3], 23);
  EXPECT_EQ(frame->Timestamp(), 1234);
  EXPECT_EQ(frame->Rotation(), Rotation90);
  EXPECT_EQ(frame->GetType(), BaseVideoFrame::I420);
  // Each frame answers GetI420 or GetNV12 with itself for its own type and with null for the
  // other.
  EXPECT_EQ(frame->GetI420(), frame.get());
  EXPECT_EQ(frame->GetNV12(), nullptr);
}

TEST(FrameConversions, KeepTheirFieldsAndPixels) {
  std::vector<std::uint8_t> y(4 * 4), u(2 * 2), v(2 * 2);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(16 + i * 10);
  for (std::size_t i = 0; i < u.size(); ++i) {
    u[i] = static_cast<std::uint8_t>(100 + i);
    v[i] = static_cast<std::uint8_t>(150 + i);
  }
  auto i420 = I420Frame::Create(4, 4, 4, 2, 2, y.data(), u.data(), v.data(), 99, Rotation270);
  ASSERT_TRUE(i420);
  auto nv12 = i420->ToNV12();
  ASSERT_TRUE(nv12);
  EXPECT_EQ(nv12->GetType(), BaseVideoFrame::NV12);
  EXPECT_EQ(nv12->GetI420(), nullptr);
  EXPECT_EQ(nv12->GetNV12(), nv12.get());
  // Interleaving puts u[1] and v[1] at UV bytes 2 and 3, that is 101 and 151.
  EXPECT_EQ(nv12->DataUV()[2], 101);  // U and V interleaved
  EXPECT_EQ(nv12->DataUV()[3], 151);
  auto back = nv12->ToI420();
  ASSERT_TRUE(back);
  // NV12 converted back to I420 comes out as an I420FrameForRender.
  EXPECT_NE(dynamic_cast<const I420FrameForRender*>(back.get()), nullptr);
  for (const BaseVideoFrame* f : {static_cast<const BaseVideoFrame*>(nv12.get()),
                                  static_cast<const BaseVideoFrame*>(back.get())}) {
    EXPECT_EQ(f->Width(), 4);
    EXPECT_EQ(f->Height(), 4);
    EXPECT_EQ(f->Rotation(), Rotation270);
    EXPECT_EQ(f->Timestamp(), 99);
  }
  EXPECT_EQ(std::memcmp(back->DataY(), y.data(), y.size()), 0);
  EXPECT_EQ(std::memcmp(back->DataV(), v.data(), v.size()), 0);

  auto copy = back->Copy();
  ASSERT_TRUE(copy);
  EXPECT_NE(dynamic_cast<const I420FrameForRender*>(copy.get()), nullptr);
  // The copy owns its own buffer but holds the same luma bytes.
  EXPECT_NE(copy->DataY(), back->DataY());
  EXPECT_EQ(std::memcmp(copy->DataY(), y.data(), y.size()), 0);
  // Copying an I420FrameImpl keeps its type.
  EXPECT_NE(dynamic_cast<const I420FrameImpl*>(i420->Copy().get()), nullptr);

  const std::uint8_t ny[] = {1, 2, 0, 0, 3, 4, 0, 0};
  const std::uint8_t nuv[] = {5, 6, 0, 0};
  // A 2x2 NV12 frame whose rows are padded to 4 bytes. Unlike I420 Create, its copy keeps the
  // strides of 4, so luma row 1 starts at byte 4.
  auto padded = NV12Frame::Create(2, 2, 4, 4, ny, nuv, 5, Rotation0);
  ASSERT_TRUE(padded);
  auto ncopy = padded->Copy();
  ASSERT_TRUE(ncopy);
  EXPECT_EQ(ncopy->StrideY(), 4);
  EXPECT_EQ(ncopy->StrideUV(), 4);
  EXPECT_EQ(ncopy->DataY()[4], 3);
  EXPECT_EQ(ncopy->DataUV()[1], 6);
  // Two luma rows and one chroma row, each at stride 4, make 12 bytes.
  EXPECT_EQ(ncopy->DataSize(), 2u * 4 + 1u * 4);
}

TEST(FrameConversions, AFrameWithoutPixelsAnswersZeroAndCopiesAsSuch) {
  // A frame built without a buffer reports zero sizes and null data, and refuses conversion. Copy
  // still succeeds and keeps the timestamp and the missing pixels.
  ref_ptr<I420Frame> bare(new I420FrameImpl(nullptr, 7, Rotation180));
  EXPECT_EQ(bare->Width(), 0);
  EXPECT_EQ(bare->DataY(), nullptr);
  EXPECT_EQ(bare->DataSize(), 0u);
  EXPECT_FALSE(bare->ToNV12());
  auto copy = bare->Copy();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->DataY(), nullptr);
  EXPECT_EQ(copy->Timestamp(), 7);
  ref_ptr<NV12Frame> bare_nv12(new BaseNV12Frame(nullptr, 7, Rotation0));
  EXPECT_EQ(bare_nv12->ChromaWidth(), 0u);
  EXPECT_FALSE(bare_nv12->ToI420());
  ASSERT_TRUE(bare_nv12->Copy());
  EXPECT_EQ(bare_nv12->Copy()->DataUV(), nullptr);
}

}  // namespace
}  // namespace velto
