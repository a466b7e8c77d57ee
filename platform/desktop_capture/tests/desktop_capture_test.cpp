/*
 * Tests the kit's pixel buffers, frames, clock and logging directly, without capturers. The buffer
 * cases trace the validation in I420Buffer and NV12Buffer, the stride handling of copies and the
 * NV12 to I420 split. Logging runs in a child process because its configuration holds once per
 * process.
 */
#include "platform/desktop_capture/desktop_frame.h"
#include "platform/desktop_capture/logging.h"
#include "platform/desktop_capture/time_utils.h"
#include "platform/desktop_capture/video_buffers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace webrtc {
namespace {

TEST(VideoBuffers, SizesAndStridesThatCannotDescribeABufferGiveNull) {
  struct Case {
    int width, height, stride_y, stride_u, stride_v;
  };
  // Each row fails one check: zero width, zero height, negative width, stride_y 3 below width 4,
  // stride_u then stride_v 2 below the chroma width half_up(5) = 3, and planes totalling more than
  // INT_MAX bytes.
  const Case bad[] = {
      {0, 4, 4, 2, 2},  {4, 0, 4, 2, 2},       {-2, 4, 4, 2, 2},   {4, 4, 3, 2, 2},
      {5, 4, 5, 2, 3},  {5, 4, 5, 3, 2},       {INT_MAX, 2, INT_MAX, INT_MAX / 2 + 1, INT_MAX / 2 + 1},
  };
  for (const auto& c : bad)
    EXPECT_FALSE(I420Buffer::Create(c.width, c.height, c.stride_y, c.stride_u, c.stride_v))
        << c.width << "x" << c.height;
  EXPECT_FALSE(NV12Buffer::Create(5, 4, 5, 5));  // UV rows hold 2 * 3 bytes
  EXPECT_FALSE(NV12Buffer::Create(0, 4));

  auto i420 = I420Buffer::Create(5, 3);
  ASSERT_TRUE(i420);
  EXPECT_EQ(i420->StrideY(), 5);
  EXPECT_EQ(i420->StrideU(), 3);
  EXPECT_EQ(i420->StrideV(), 3);
  // The V plane starts after 5 * 3 luma bytes and two U rows of stride 3, since half_up(3) = 2.
  EXPECT_EQ(i420->DataV() - i420->DataY(), 5 * 3 + 3 * 2);
  auto nv12 = NV12Buffer::Create(5, 3);
  ASSERT_TRUE(nv12);
  // UV rows interleave U and V, so they need 2 * half_up(5) = 6 bytes; there are half_up(3) = 2 of
  // them.
  EXPECT_EQ(nv12->StrideUV(), 6);
  EXPECT_EQ(nv12->ChromaHeight(), 2);
}

TEST(VideoBuffers, CopiesReadTheirSourceStridesAndNV12ConvertsToI420) {
  // 4x2 planes with padded strides; the padding must not be copied.
  const std::uint8_t y[] = {1, 2, 3, 4, 99, 5, 6, 7, 8, 99};
  const std::uint8_t u[] = {10, 11, 99};
  const std::uint8_t v[] = {20, 21, 99};
  auto copy = I420Buffer::Copy(4, 2, y, 5, u, 3, v, 3);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->StrideY(), 4);
  // The copy's stride is 4, so the two rows come out packed as 1 to 8 without the 99s.
  EXPECT_EQ(std::memcmp(copy->DataY(), "\1\2\3\4\5\6\7\10", 8), 0);
  EXPECT_EQ(copy->DataU()[1], 11);
  EXPECT_EQ(copy->DataV()[0], 20);
  EXPECT_FALSE(I420Buffer::Copy(4, 2, y, 5, nullptr, 3, v, 3));
  auto again = I420Buffer::Copy(*copy);
  ASSERT_TRUE(again);
  // A new buffer with its own storage holding the same bytes.
  EXPECT_NE(again->DataY(), copy->DataY());
  EXPECT_EQ(std::memcmp(again->DataY(), copy->DataY(), 8), 0);

  auto nv12 = NV12Buffer::Create(4, 2, 8, 8);
  ASSERT_TRUE(nv12);
  std::memset(nv12->MutableDataY(), 50, 16);
  // The single chroma row interleaves U and V, so U is 60, 61 and V is 70, 71; the trailing four
  // bytes are stride padding.
  const std::uint8_t uv[] = {60, 70, 61, 71, 0, 0, 0, 0};
  std::memcpy(nv12->MutableDataUV(), uv, sizeof uv);
  auto converted = nv12->ToI420();
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->width(), 4);
  EXPECT_EQ(converted->DataY()[3], 50);
  EXPECT_EQ(converted->DataU()[1], 61);
  EXPECT_EQ(converted->DataV()[1], 71);
}

TEST(VideoBuffers, TheLastReferenceFreesTheBuffer) {
  scoped_refptr<I420Buffer> a = I420Buffer::Create(2, 2);
  // The pointer returned by Create holds the only reference.
  ASSERT_TRUE(a->HasOneRef());
  {
    scoped_refptr<I420Buffer> b = a;
    EXPECT_FALSE(a->HasOneRef());
  }
  EXPECT_TRUE(a->HasOneRef());
}

TEST(DesktopFrame, BasicFrameOwnsZeroedPixelsAndCopiesKeepTheirFields) {
  BasicDesktopFrame frame(DesktopSize(3, 2));
  EXPECT_EQ(frame.stride(), 12);
  for (int i = 0; i < 24; ++i) ASSERT_EQ(frame.data()[i], 0);
  frame.set_top_left(DesktopVector(10, 20));
  frame.set_capture_time_ms(7);
  frame.mutable_updated_region()->AddRect(DesktopRect::MakeWH(1, 1));
  // Pixel (2, 1) lies at 1 * 12 + 2 * 4 = 20 bytes, checked in the copy as 12 + 8.
  frame.GetFrameDataAtPos(DesktopVector(2, 1))[0] = 0xAB;
  EXPECT_EQ(frame.rect(), DesktopRect::MakeXYWH(10, 20, 3, 2));

  auto copy = BasicDesktopFrame::CopyOf(frame);
  EXPECT_EQ(copy->data()[12 + 8], 0xAB);
  EXPECT_EQ(copy->rect(), frame.rect());
  EXPECT_EQ(copy->capture_time_ms(), 7);
  EXPECT_EQ(copy->updated_region().rects().size(), 1u);
}

TEST(KitClock, IsMonotonicMilliseconds) {
  const auto a = TimeMillis();
  const auto b = TimeMillis();
  EXPECT_LE(a, b);
  EXPECT_GT(a, 0);
}

// Logging is configured once per process: the case runs in a child of its
// own, so that a repeated run, or another case, finds it unconfigured.
TEST(KitLogging, OnlyTheFirstConfigurationTakesEffect) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each nonzero exit code marks the step that failed. The final record is LS_ERROR, below the
  // LS_NONE minimum, so stderr stays empty even though log_to_stderr keeps its default true.
  EXPECT_EXIT(
      {
        LogSettings quiet;
        quiet.min_severity = LS_NONE;
        quiet.debug_output_severity = LS_NONE;
        quiet.timestamps = quiet.thread_ids = quiet.thread_context_tags = false;
        if (!ConfigureLogging(quiet)) std::_Exit(1);
        LogSettings loud;
        loud.min_severity = LS_VERBOSE;
        if (ConfigureLogging(loud)) std::_Exit(2);
        const LogSettings now = CurrentLogSettings();
        if (now.min_severity != LS_NONE || now.debug_output_severity != LS_NONE ||
            now.timestamps || !now.log_to_stderr)
          std::_Exit(3);
        testing::internal::CaptureStderr();
        LogMessage(LS_ERROR, "should not appear");
        if (!testing::internal::GetCapturedStderr().empty()) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace webrtc
