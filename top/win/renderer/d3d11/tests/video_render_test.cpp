/*
 * Tests for the Direct3D 11 video renderer, run against the modelled Direct3D and DXGI layer in
 * `model`. A test makes a window, gets a `VideoRender` for it and feeds frames through `OnFrame`.
 * It then pumps messages until the model reports a presented image for that window, and compares
 * the image's BGRA pixels with libyuv's conversion or a hand-written formula. Failure paths are
 * driven by injecting call failures with `FailCall`, removing devices, holding fences and counting
 * the recorded call strings. `VideoRenderTest` resets the model and the GPU preference variable
 * around each test, and releases the shared context before destroying its windows.
 * `CommandListTest` builds a device, a swap chain and an empty recorded list by hand so that
 * `CommandList` can be tested on its own.
 */
#include "tests/support/message_pump.h"
#include "orvo_sdk/video_render.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/d3d11/d3d11_test_control.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "platform/windows/windows.h"
#include "top/orvo_sdk/src/video_frame_impl.h"
#include "top/win/renderer/d3d11/src/command_list_manager.h"
#include "top/win/renderer/d3d11/src/d3d_render_context.h"
#include "top/win/renderer/d3d11/src/util.h"
#include "top/win/renderer/d3d11/tests/render_target.h"

namespace velto {
namespace {

namespace w = pelora::win;
namespace model = pelora::d3d11::test;
using Image = model::Image;

constexpr std::uint8_t kClear = 26;  // 0.1 of 255, rounded

using velto::testing::LogText;
using velto::testing::MakeTarget;
using pelora::tests::PumpMessagesUntil;

// Counts the model's recorded calls whose text starts with `prefix`. `rfind(prefix, 0) == 0` is a
// starts-with test, and the bool adds as 0 or 1. For example, the prefix "Map" matches "Map
// deferred WRITE_DISCARD 641x361".
int CountCalls(const std::string& prefix) {
  int n = 0;
  for (const auto& c : model::Calls()) n += c.rfind(prefix, 0) == 0;
  return n;
}

using PlaneFn = std::function<std::uint8_t(int x, int y)>;

// Fills luma from the callback, passing (column, row), and fills both chroma planes with
// constants. Rows are addressed through the strides, which may exceed the width. The chroma loops
// use the buffer's own chroma size, so odd sizes get the rounded-up planes that the odd-size test
// expects (1281 x 721 gives 641 x 361).
webrtc::scoped_refptr<webrtc::I420Buffer> MakeBuffer(int width, int height, const PlaneFn& y,
                                                     std::uint8_t u, std::uint8_t v) {
  auto b = webrtc::I420Buffer::Create(width, height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) b->MutableDataY()[r * b->StrideY() + c] = y(c, r);
  for (int r = 0; r < b->ChromaHeight(); ++r)
    for (int c = 0; c < b->ChromaWidth(); ++c) {
      b->MutableDataU()[r * b->StrideU() + c] = u;
      b->MutableDataV()[r * b->StrideV() + c] = v;
    }
  return b;
}

// Wraps an I420 buffer as a renderer frame with timestamp 0. The default colour info is what the
// colour test shows being drawn as BT.601 limited.
ref_ptr<BaseVideoFrame> I420(webrtc::scoped_refptr<webrtc::I420Buffer> b,
                             VideoFrameRotation rotation = Rotation0, VideoColorInfo color = {}) {
  return ref_ptr<BaseVideoFrame>(new I420FrameImpl(std::move(b), 0, rotation, color));
}

// A uniform grey frame with neutral chroma. Under the default limited range, luma 235 comes out as
// 255 and luma 16 as 0, which is what the later tests look for.
ref_ptr<BaseVideoFrame> Flat(int width, int height, std::uint8_t y) {
  return I420(MakeBuffer(
      width, height, [y](int, int) { return y; }, 128, 128));
}

// What libyuv makes of the buffer, B, G, R, A a pixel.
std::vector<std::uint8_t> Reference(const webrtc::I420Buffer& b, const libyuv::YuvConstants* m) {
  // Rows are packed at width * 4 bytes, the same layout as the presented image's `bgra`, so
  // `MaxDifference` can compare them index by index.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(b.width()) * b.height() * 4);
  libyuv::I420ToARGBMatrix(b.DataY(), b.StrideY(), b.DataU(), b.StrideU(), b.DataV(), b.StrideV(),
                           out.data(), b.width() * 4, m, b.width(), b.height());
  return out;
}

// The standard BT.709 limited-range conversion. libyuv's own constants for
// it put blue up to 5 levels higher, so they cannot serve as the reference.
std::vector<std::uint8_t> Bt709Limited(const webrtc::I420Buffer& b) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(b.width()) * b.height() * 4);
  // Clamps to 0..255 and then rounds to the nearest level.
  auto unorm = [](float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
  };
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      // Stretches luma from 16..235 to 0..255: Y = 235 gives 255 and Y = 16 gives 0.
      const float l = (b.DataY()[y * b.StrideY() + x] - 16) * 255.0f / 219.0f;
      // Each chroma sample covers a 2 x 2 block of pixels, so it is read at (x / 2, y / 2) and
      // centred on 128.
      const float u = b.DataU()[(y / 2) * b.StrideU() + x / 2] - 128.0f;
      const float v = b.DataV()[(y / 2) * b.StrideV() + x / 2] - 128.0f;
      std::uint8_t* p = &out[(static_cast<std::size_t>(y) * b.width() + x) * 4];
      // Blue is taken from U alone, red from V alone and green from both; bytes 0, 1 and 2 are B,
      // G and R, matching libyuv's ARGB byte order.
      p[0] = unorm(l + 2.112402f * u);
      p[1] = unorm(l - 0.213249f * u - 0.532909f * v);
      p[2] = unorm(l + 1.792741f * v);
      p[3] = 255;
    }
  return out;
}

int MaxDifference(const Image& image, const std::vector<std::uint8_t>& expected) {
  // A size mismatch returns 256, which is above any possible per-channel difference, so every
  // tolerance check fails. The alpha byte is never compared.
  if (image.bgra.size() != expected.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < expected.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(image.bgra[i + c] - expected[i + c]));
  return worst;
}

// Compares only B, G and R with `kClear`; alpha is not checked.
bool IsClear(const Image& image, int x, int y) {
  const auto* p = image.at(static_cast<w::UINT>(x), static_cast<w::UINT>(y));
  return p[0] == kClear && p[1] == kClear && p[2] == kClear;
}

class VideoRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unsets the preference so that the test machine's environment cannot steer adapter choice.
    model::Reset();
    unsetenv(D3dRenderContext::kGpuPreferenceVariable);
  }
  void TearDown() override {
    // Releases the shared context before destroying the windows this test made, then clears the
    // variable and the model again so the next test starts empty.
    VideoRenderContext::Release();
    for (w::HWND h : windows_) w::DestroyWindow(h);
    unsetenv(D3dRenderContext::kGpuPreferenceVariable);
    model::Reset();
  }

  w::HWND Target(int width, int height) {
    // Recorded here so that `TearDown` destroys the window.
    windows_.push_back(MakeTarget(width, height));
    return windows_.back();
  }

  // Pumps until the window presents an image that `ok` accepts.
  static std::optional<Image> WaitForImage(w::HWND h, const std::function<bool(const Image&)>& ok) {
    Image last;
    // Each poll takes a fresh snapshot for the window. An image counts only once at least one
    // present has happened and `ok` accepts it. When `PumpMessagesUntil` gives up, the result is
    // empty. Predicates may also write into outside variables, such as `worst`, so a failed wait
    // can still report the last value it saw.
    if (!PumpMessagesUntil([&] {
          last = model::Presented(h);
          return last.presents > 0 && ok(last);
        }))
      return std::nullopt;
    return last;
  }

  std::vector<w::HWND> windows_;
};

// `info` is {space, range} as the case names give them: space 0 unknown, 1 BT.601, 2 BT.709, 3
// BT.2020; range 0 unknown, 1 limited, 2 full.
struct ColourCase {
  const char* name;
  VideoColorInfo info;
  const libyuv::YuvConstants* matrix;  // null: the standard BT.709 limited formula
  bool nv12;
};

TEST_F(VideoRenderTest, PresentsEachColourSpaceAndRangeAsLibyuvConvertsIt) {
  // An unknown space or range falls back to BT.601 limited, and BT.2020 is expected to be drawn
  // with the BT.601 full-range constants. The NV12 case carries the same samples as the I420
  // buffer.
  const ColourCase cases[] = {
      {"unknown: BT.601 limited", {0, 0}, &libyuv::kYuvI601Constants, false},
      {"BT.601 unknown range", {1, 0}, &libyuv::kYuvI601Constants, false},
      {"BT.601 full", {1, 2}, &libyuv::kYuvJPEGConstants, false},
      {"BT.709 limited", {2, 1}, nullptr, false},
      {"BT.709 full", {2, 2}, &libyuv::kYuvF709Constants, false},
      {"BT.2020 is drawn as BT.601", {3, 2}, &libyuv::kYuvJPEGConstants, false},
      {"NV12, BT.601 limited", {0, 0}, &libyuv::kYuvI601Constants, true},
  };
  const int width = 32, height = 16;
  w::HWND h = Target(width, height);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  // One window and renderer serve every case. The image from the previous case fails the 2-level
  // tolerance, so each wait passes only once the new case's frame has been presented.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Luma varies, chroma is flat: sampling the half-size chroma planes
    // cannot differ from libyuv's.
    auto buffer = MakeBuffer(
        width, height, [](int x, int y) { return 16 + x * 6 + y * 2; }, 90, 170);
    // Luma runs from 16 at the top left to 16 + 31 * 6 + 15 * 2 = 232 at the bottom right, inside
    // the limited range, so no case clips.
    ref_ptr<BaseVideoFrame> frame;
    if (c.nv12) {
      // NV12 keeps U and V interleaved in one plane; `I420ToNV12` copies Y and interleaves the two
      // flat chroma planes.
      auto nv12 = webrtc::NV12Buffer::Create(width, height);
      libyuv::I420ToNV12(buffer->DataY(), buffer->StrideY(), buffer->DataU(), buffer->StrideU(),
                         buffer->DataV(), buffer->StrideV(), nv12->MutableDataY(), nv12->StrideY(),
                         nv12->MutableDataUV(), nv12->StrideUV(), width, height);
      frame = ref_ptr<BaseVideoFrame>(new BaseNV12Frame(nv12, 0, Rotation0, c.info));
    } else {
      frame = I420(buffer, Rotation0, c.info);
    }
    // The expectation is always computed from the I420 buffer, even for the NV12 case, because
    // both hold identical samples.
    const auto expected = c.matrix ? Reference(*buffer, c.matrix) : Bt709Limited(*buffer);
    ASSERT_EQ(render->OnFrame(frame), 0);
    // Starts at 256 so that the failure message shows a value even when no present ever arrives.
    int worst = 256;
    EXPECT_TRUE(WaitForImage(h,
                             [&](const Image& image) {
                               worst = MaxDifference(image, expected);
                               return worst <= 2;
                             }))
        << "largest difference " << worst;
  }
}

// Each entry of `shows` indexes a source quadrant for the window quadrant in the same position.
struct TurnCase {
  int rotation;
  bool mirror;
  // The source quadrant (0 TL, 1 TR, 2 BL, 3 BR) each window quadrant shows.
  int shows[4];
};

TEST_F(VideoRenderTest, RotationTurnsClockwiseAndMirroringFlipsTheShownPicture) {
  // A 90 turn clockwise puts the source's bottom-left quadrant (2) at the window's top left and
  // its top-left quadrant (0) at the top right. Mirroring swaps left and right after the turn: 90
  // mirrored gives {0, 2, 1, 3}, the columns of {2, 0, 3, 1} exchanged.
  const TurnCase cases[] = {
      {0, false, {0, 1, 2, 3}},   {90, false, {2, 0, 3, 1}}, {180, false, {3, 2, 1, 0}},
      {270, false, {1, 3, 0, 2}}, {0, true, {1, 0, 3, 2}},   {90, true, {0, 2, 1, 3}},
  };
  // The levels are 60 apart, far beyond the 2-level tolerance, so no quadrant can be mistaken for
  // another.
  const std::uint8_t luma[4] = {40, 100, 160, 220};
  const int side = 32;
  // The quadrant index is (y >= 16) * 2 + (x >= 16): pixel (20, 5) gives 0 * 2 + 1 = 1, the top
  // right, with luma 100.
  auto buffer = MakeBuffer(
      side, side, [&](int x, int y) { return luma[(y >= 16) * 2 + (x >= 16)]; }, 128, 128);
  // BT.601 constants, because these frames carry default colour info.
  const auto reference = Reference(*buffer, &libyuv::kYuvI601Constants);
  auto grey_of = [&](int quadrant) {
    // Samples the centre of a quadrant, at 8 or 24 on each axis, and reads only the blue byte;
    // with chroma at 128 the pixel is grey, so one channel is enough.
    const int x = quadrant % 2 ? 24 : 8, y = quadrant / 2 ? 24 : 8;
    return reference[(y * side + x) * 4];
  };
  w::HWND h = Target(side, side);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rotation << (c.mirror ? " mirrored" : ""));
    // Set before the frame is sent, so the frame is drawn with this mirror state.
    render->SetMirror(c.mirror);
    ASSERT_EQ(render->OnFrame(I420(buffer, static_cast<VideoFrameRotation>(c.rotation))), 0);
    EXPECT_TRUE(WaitForImage(h, [&](const Image& image) {
      for (int q = 0; q < 4; ++q) {
        const int x = q % 2 ? 24 : 8, y = q / 2 ? 24 : 8;
        // Any quadrant off by more than 2 levels rejects the image, and pumping continues until
        // the right one is presented or the wait gives up.
        if (std::abs(image.at(x, y)[0] - grey_of(c.shows[q])) > 2) return false;
      }
      return true;
    }));
  }
}

// 1920 x 1080 in 800 x 800 is limited by width: 1080 * 800 / 1920 = 450. 720 x 1280 in 1280 x 720
// is limited by height: 720 * 720 / 1280 = 405. 1281 x 721 in 640 x 480 is limited by width: about
// 360.2, expected as 360.
TEST(AspectFit, FitsTheSourceByItsLongerSideRelativeToTheTarget) {
  struct Case {
    std::uint32_t tw, th, sw, sh, w, h;
  } cases[] = {
      {800, 800, 1920, 1080, 800, 450},  {800, 800, 1080, 1920, 450, 800},
      {1280, 720, 720, 1280, 405, 720},  // a frame turned by 90 in a 1280 x 720 window
      {1280, 720, 1280, 720, 1280, 720}, {640, 480, 1281, 721, 640, 360},
  };
  for (const auto& c : cases) {
    const auto fit = AspectFit(c.tw, c.th, c.sw, c.sh);
    EXPECT_EQ(fit.width, c.w) << c.sw << "x" << c.sh << " in " << c.tw << "x" << c.th;
    EXPECT_EQ(fit.height, c.h) << c.sw << "x" << c.sh << " in " << c.tw << "x" << c.th;
  }
}

struct FitCase {
  int window_w, window_h, frame_w, frame_h, rotation;
  // The picture's top-left corner and size in window pixels.
  int x, y, w, h;  // where the picture lands
};

TEST_F(VideoRenderTest, PicturesKeepTheirAspectRatioInsideTheWindow) {
  // 192 x 108 in 80 x 80 scales to 80 x 45, centred at (80 - 45) / 2 = 17.5. The turned 64 x 32
  // frame fits at 32 x 64 and is centred at x = (64 - 32) / 2 = 16.
  const FitCase cases[] = {
      {80, 80, 192, 108, 0, 0, 17, 80,
       45},  // top at 17.5: row 17's centre is on the drawn top edge
      // Turned by 90, the source counts as 32 x 64.
      {64, 64, 64, 32, 90, 16, 0, 32, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.frame_w << "x" << c.frame_h << " in " << c.window_w << "x" << c.window_h);
    w::HWND h = Target(c.window_w, c.window_h);
    auto render = VideoRender::Make(h);
    ASSERT_TRUE(render);
    ASSERT_EQ(
        render->OnFrame(I420(MakeBuffer(
                                 c.frame_w, c.frame_h, [](int, int) { return 235; }, 128, 128),
                             static_cast<VideoFrameRotation>(c.rotation))),
        0);
    // Checks the centre of each edge just inside the picture. Luma 235 must show as 255 in blue.
    const int mid_x = c.x + c.w / 2, mid_y = c.y + c.h / 2;
    EXPECT_TRUE(WaitForImage(h, [&](const Image& i) {
      auto inside = [&](int x, int y) { return i.at(x, y)[0] == 255; };
      bool ok = inside(mid_x, c.y) && inside(mid_x, c.y + c.h - 1) && inside(c.x, mid_y) &&
                inside(c.x + c.w - 1, mid_y);
      // Pixels just outside are checked for the clear colour only on axes where the picture leaves
      // a margin; an edge at 0 has no outside pixel to check.
      if (c.y > 0) ok = ok && IsClear(i, mid_x, c.y - 1) && IsClear(i, mid_x, c.y + c.h);
      if (c.x > 0) ok = ok && IsClear(i, c.x - 1, mid_y) && IsClear(i, c.x + c.w, mid_y);
      return ok;
    }));
  }
}

TEST_F(VideoRenderTest, OddSizesGiveChromaTexturesRoundedUp) {
  w::HWND h = Target(64, 64);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  // Calls from device set-up are cleared so that only the frame's own texture work is counted.
  model::ClearCalls();
  ASSERT_EQ(render->OnFrame(Flat(1281, 721, 100)), 0);
  // One texture for 1281 x 721 luma and two for U and V at (1281 + 1) / 2 = 641 by (721 + 1) / 2 =
  // 361. Only the chroma textures' maps are counted.
  EXPECT_EQ(CountCalls("CreateTexture2D 1281x721 format 61"), 1);
  EXPECT_EQ(CountCalls("CreateTexture2D 641x361 format 61"), 2);
  EXPECT_EQ(CountCalls("Map deferred WRITE_DISCARD 641x361"), 2);
  model::ClearCalls();
  // An NV12 frame of the same size makes a new set with one R8G8 chroma
  // texture, 1282 bytes a row.
  auto nv12 = webrtc::NV12Buffer::Create(1281, 721);
  ASSERT_EQ(render->OnFrame(ref_ptr<BaseVideoFrame>(new BaseNV12Frame(nv12, 0, Rotation0))), 0);
  // The format change means one interleaved chroma texture in a different format and one chroma
  // map, instead of two of each.
  EXPECT_EQ(CountCalls("CreateTexture2D 641x361 format 49"), 1);
  EXPECT_EQ(CountCalls("Map deferred WRITE_DISCARD 641x361"), 1);
}

TEST_F(VideoRenderTest, ANullFrameClearsTheWindowEvenWhileTheGpuIsBusy) {
  w::HWND h = Target(16, 16);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  ASSERT_EQ(render->OnFrame(Flat(16, 16, 235)), 0);
  ASSERT_TRUE(WaitForImage(h, [](const Image& i) { return i.at(8, 8)[0] == 255; }));
  // A null frame returns 1 and the window then shows the clear colour.
  EXPECT_EQ(render->OnFrame(nullptr), 1);
  ASSERT_TRUE(WaitForImage(h, [](const Image& i) { return IsClear(i, 8, 8); }));

  // Again while the last present has not reached the GPU's fence.
  ASSERT_EQ(render->OnFrame(Flat(16, 16, 235)), 0);
  ASSERT_TRUE(WaitForImage(h, [](const Image& i) { return i.at(8, 8)[0] == 255; }));
  // From here the GPU's fence is held back, so lists that have run stay pending.
  model::HoldFences(true);
  const auto before = model::Presented(h).presents;
  // A new present after the hold shows that a list has run and is now waiting on the held fence.
  ASSERT_TRUE(PumpMessagesUntil([&] { return model::Presented(h).presents > before; }));
  EXPECT_EQ(render->OnFrame(nullptr), 1);
  // The clear is not presented while that list is pending; the old picture stays until the fence
  // is released.
  EXPECT_EQ(model::Presented(h).at(8, 8)[0], 255);
  model::HoldFences(false);
  EXPECT_TRUE(WaitForImage(h, [](const Image& i) { return IsClear(i, 8, 8); }));
}

TEST_F(VideoRenderTest, APaintBeforeAnyFrameShowsTheClearColour) {
  w::HWND h = Target(8, 8);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  auto context = D3dRenderContext::Current();
  ASSERT_TRUE(context);
  // The paint goes to the context's window and is handled synchronously. The target window gets
  // exactly one present, without any pumping.
  w::SendMessageW(context->window(), w::WM_PAINT, 0, 0);
  const Image image = model::Presented(h);
  ASSERT_EQ(image.presents, 1u);
  EXPECT_TRUE(IsClear(image, 0, 0));
  EXPECT_TRUE(IsClear(image, 7, 7));
}

TEST_F(VideoRenderTest, ALostDeviceRecoversAndTheSameHandlePresentsAgain) {
  w::HWND h = Target(16, 16);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  auto frame = Flat(16, 16, 235);
  ASSERT_EQ(render->OnFrame(frame), 0);
  const auto first = WaitForImage(h, [](const Image& i) { return i.at(8, 8)[0] == 255; });
  ASSERT_TRUE(first);
  // From here every device reports removal; the next present fails.
  model::RemoveDevices();
  // The first rebuild cannot make the window's swap chain; the next tick of
  // the recover timer tries again.
  model::FailCall("CreateSwapChainForHwnd", pelora::win::E_FAIL, 1);
  // The same context object is watched across the rebuild, so its accessors report the recovery
  // state.
  auto context = D3dRenderContext::Current();
  ASSERT_TRUE(PumpMessagesUntil([&] { return context->recover_timer_running(); }))
      << "a present on the removed device starts the recovery";
  EXPECT_FALSE(context->HasDevice());
  // While the device is gone, `OnFrame` returns 2.
  EXPECT_EQ(render->OnFrame(frame), 2) << "no render while the device is gone";
  ASSERT_TRUE(PumpMessagesUntil([&] { return context->HasDevice(); }));
  // The log keeps the first, failed rebuild of the window's render resource.
  EXPECT_NE(LogText().find("Failed to reset render resource for HWND"), std::string::npos);
  // The timer stops once a rebuild succeeds.
  EXPECT_FALSE(context->recover_timer_running());
  EXPECT_EQ(render->OnFrame(Flat(16, 16, 16)), 0);
  // Luma 16 shows as 0 and must come from a device other than the first one, proving that the same
  // handle presents on the new device.
  EXPECT_TRUE(WaitForImage(
      h, [&](const Image& i) { return i.device != first->device && i.at(8, 8)[0] == 0; }));
}

TEST_F(VideoRenderTest, AFrameArrivingOnALostDeviceStartsTheRecovery) {
  w::HWND h = Target(8, 8);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  ASSERT_EQ(render->OnFrame(Flat(8, 8, 235)), 0);
  ASSERT_TRUE(WaitForImage(h, [](const Image& i) { return i.at(4, 4)[0] == 255; }));
  model::RemoveDevices();
  // The next frame comes before any render tick: its upload replaces the
  // recorded list and fails, so no present is left to report the loss.
  render->OnFrame(Flat(8, 8, 235));
  EXPECT_NE(LogText().find("Need reset due to texture upload failure: "), std::string::npos);
  // Dropped frames return 1, the same code as a null frame.
  EXPECT_EQ(render->OnFrame(Flat(8, 8, 235)), 1) << "frames are dropped until the reset";
  auto context = D3dRenderContext::Current();
  ASSERT_TRUE(PumpMessagesUntil([&] { return context->recover_timer_running(); }));
  ASSERT_TRUE(PumpMessagesUntil([&] { return context->HasDevice(); }));
  EXPECT_EQ(render->OnFrame(Flat(8, 8, 16)), 0);
  EXPECT_TRUE(WaitForImage(h, [](const Image& i) { return i.at(4, 4)[0] == 0; }));
}

TEST_F(VideoRenderTest, TexturesLostWithTheDeviceMakeTheContextRebuildIt) {
  w::HWND h = Target(8, 8);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  // Texture creation reports device removal. `OnFrame` still returns 0, and the failure shows only
  // in the log and in later frames.
  model::FailCall("CreateTexture2D", pelora::d3d11::DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(render->OnFrame(Flat(8, 8, 235)), 0);
  EXPECT_NE(LogText().find("Need reset due to resource view creation failure: "),
            std::string::npos);
  EXPECT_EQ(render->OnFrame(Flat(8, 8, 235)), 1) << "frames are dropped until the reset";
  auto context = D3dRenderContext::Current();
  ASSERT_TRUE(PumpMessagesUntil([&] { return context->recover_timer_running(); }));
  ASSERT_TRUE(PumpMessagesUntil([&] { return context->HasDevice(); }));
  EXPECT_EQ(render->OnFrame(Flat(8, 8, 235)), 0);
  EXPECT_TRUE(WaitForImage(h, [](const Image& i) { return i.at(4, 4)[0] == 255; }));
}

TEST_F(VideoRenderTest, OtherPresentFailuresAreRetried) {
  w::HWND h = Target(8, 8);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  // Three presents fail with an error other than device loss. The renderer keeps the device and
  // retries on later ticks, so the picture still appears and recovery never starts.
  model::FailCall("Present1", pelora::d3d11::DXGI_ERROR_INVALID_CALL, 3);
  ASSERT_EQ(render->OnFrame(Flat(8, 8, 235)), 0);
  EXPECT_TRUE(WaitForImage(h, [](const Image& i) { return i.at(4, 4)[0] == 255; }));
  EXPECT_TRUE(D3dRenderContext::Current()->HasDevice());
  EXPECT_FALSE(D3dRenderContext::Current()->recover_timer_running());
}

struct PreferenceCase {
  // Null means the variable is unset; an empty string is a distinct case.
  const char* value;  // null: not set
  bool factory6;
  const char* first_tried;
};

TEST_F(VideoRenderTest, AdaptersAreTriedInTheOrderOfThePreference) {
  // An unset, empty or unrecognised value puts Discrete first. The listed power-saving spellings,
  // in any case and with or without an underscore, put Integrated first.
  const PreferenceCase cases[] = {
      {nullptr, true, "Discrete"},
      {"", true, "Discrete"},
      {"other", true, "Discrete"},
      {"POWER", true, "Integrated"},
      {"Min_Power", true, "Integrated"},
      {"minimum_power", true, "Integrated"},
      // Without the GPU-preference factory the system's order stands.
      {nullptr, false, "Integrated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    model::Reset();
    // Each adapter entry has a name, flags and the result its device creation gives. The software
    // adapter is flagged so that it is never used.
    model::SetAdapters({{u"Software", pelora::d3d11::DXGI_ADAPTER_FLAG_SOFTWARE, 0, true},
                        {u"Integrated", 0, 0, false},
                        {u"Discrete", 0, 0, true}});
    model::SetFactory6Available(c.factory6);
    if (c.value)
      setenv(D3dRenderContext::kGpuPreferenceVariable, c.value, 1);
    else
      unsetenv(D3dRenderContext::kGpuPreferenceVariable);
    w::HWND h = Target(8, 8);
    auto render = VideoRender::Make(h);
    EXPECT_TRUE(render);
    std::vector<std::string> tried;
    for (const auto& call : model::Calls())
      if (call.rfind("D3D11CreateDevice", 0) == 0) tried.push_back(call);
    // Exactly one creation attempt is expected: the first adapter tried succeeds, and the software
    // adapter is never tried.
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0],
              std::string("D3D11CreateDevice ") + c.first_tried + " flags 0 levels 49152 45312");
    // The handle is dropped and the context released, so the next case builds a new context and
    // picks its adapter again.
    render = nullptr;
    VideoRenderContext::Release();
  }
}

TEST_F(VideoRenderTest, AFailingAdapterGivesWayToTheNext) {
  // Under the default preference Discrete is tried first and fails with the result given in its
  // entry; Integrated is then created once.
  model::SetAdapters({{u"Integrated", 0, 0, false},
                      {u"Discrete", 0, pelora::d3d11::DXGI_ERROR_DEVICE_HUNG, true}});
  w::HWND h = Target(8, 8);
  EXPECT_TRUE(VideoRender::Make(h));
  EXPECT_NE(LogText().find("Failed to create device with adapter Discrete: (-2005270522, "),
            std::string::npos);
  EXPECT_EQ(CountCalls("D3D11CreateDevice Integrated"), 1);
}

TEST_F(VideoRenderTest, OnlySoftwareAdaptersGiveNoRenderer) {
  // With only a software adapter, no device creation is attempted at all, and an empty adapter
  // list also gives no renderer.
  model::SetAdapters({{u"Software", pelora::d3d11::DXGI_ADAPTER_FLAG_SOFTWARE, 0, true}});
  w::HWND h = Target(8, 8);
  EXPECT_FALSE(VideoRender::Make(h));
  EXPECT_EQ(CountCalls("D3D11CreateDevice"), 0);
  EXPECT_NE(LogText().find("Failed to check and reset D3dRenderContext"), std::string::npos);
  model::SetAdapters({});
  EXPECT_FALSE(VideoRender::Make(h));
}

TEST_F(VideoRenderTest, FailuresWhileSettingUpTheDeviceGiveNoRendererAndTheNextMakeRetries) {
  struct Case {
    const char* call;
    const char* logged;
  } cases[] = {
      {"D3DCompile2", "D3D11: Failed to compile shader: empty.hlsl"},
      {"D3DCompile2", "D3D11: With message: injected compiler failure"},
      {"QueryInterface ID3D11DeviceContext4",
       "The d3d device does not support ID3D11DeviceContext4: (-2147467262, "},
      {"QueryInterface ID3D11Device5", "The d3d device does not support ID3D11Device5"},
      {"CreateDeferredContext", "Failed to create deferred context: (-2147467259, "},
      {"CreateFence", "Failed to create fence: Unspecified error"},
      {"CreateSwapChainForHwnd", "Failed to create render resource: (-2147467259, "},
  };
  // A handle that is not a window made by the test is refused before any device work.
  EXPECT_FALSE(VideoRender::Make(0x7777));
  EXPECT_NE(LogText().find("Invalid window handle"), std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // A fresh window each time: the hook of a released context stays.
    w::HWND h = Target(8, 8);
    // `QueryInterface` cases get E_NOINTERFACE and all others E_FAIL, chosen by the call name's
    // first letter.
    model::FailCall(c.call, c.call[0] == 'Q' ? pelora::win::E_NOINTERFACE : pelora::win::E_FAIL);
    EXPECT_FALSE(VideoRender::Make(h));
    EXPECT_NE(LogText().find(c.logged), std::string::npos);
    // The second `Make` succeeds, so the injected failure lasts for that one attempt only.
    EXPECT_TRUE(VideoRender::Make(h));
    VideoRenderContext::Release();
  }
}

TEST_F(VideoRenderTest, HandlesOfOneWindowShareItsResourceUntilTheLastIsReleased) {
  w::HWND h = Target(8, 8);
  // The window procedure is read before and after, to see it replaced while the window is used and
  // restored after the last release.
  const auto original = w::GetWindowLongPtrA(h, w::GWLP_WNDPROC);
  auto first = VideoRender::Make(h);
  auto second = VideoRender::Make(h);
  ASSERT_TRUE(first && second);
  // Two distinct handles, but one swap chain for the window.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(CountCalls("CreateSwapChainForHwnd"), 1);
  EXPECT_NE(w::GetWindowLongPtrA(h, w::GWLP_WNDPROC), original) << "the window is hooked";
  auto context = D3dRenderContext::Current();
  // After the first handle is dropped, the second must still present, and the window keeps one
  // resource.
  first = nullptr;
  const auto presents = model::Presented(h).presents;
  ASSERT_EQ(second->OnFrame(Flat(8, 8, 200)), 0);
  ASSERT_TRUE(PumpMessagesUntil([&] { return model::Presented(h).presents > presents; }));
  EXPECT_EQ(context->resource_count(), 1u);
  second = nullptr;
  // Removing the resource after the last handle is dropped needs pumping; it then restores the
  // procedure and stops the render timer.
  EXPECT_TRUE(PumpMessagesUntil([&] { return context->resource_count() == 0; }));
  EXPECT_EQ(w::GetWindowLongPtrA(h, w::GWLP_WNDPROC), original) << "the procedure is restored";
  EXPECT_FALSE(context->render_timer_running());
}

TEST_F(VideoRenderTest, AResizeOfAWindowWithoutHandlesRemovesItsResourceAtOnce) {
  w::HWND h = Target(8, 8);
  const auto original = w::GetWindowLongPtrA(h, w::GWLP_WNDPROC);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  auto context = D3dRenderContext::Current();
  render = nullptr;
  // `MoveWindow` sends its size messages through the hooked procedure synchronously. With no
  // handle left, the resource is removed and the procedure restored with no pumping.
  w::MoveWindow(h, 0, 0, 16, 16, w::TRUE);
  EXPECT_EQ(context->resource_count(), 0u);
  EXPECT_EQ(w::GetWindowLongPtrA(h, w::GWLP_WNDPROC), original);
}

TEST_F(VideoRenderTest, AThreadInASingleThreadedApartmentStillGetsAContext) {
  std::thread t([] {
    // The thread enters a single-threaded apartment before asking for a context.
    ASSERT_EQ(pelora::com::CoInitializeEx(nullptr, pelora::com::COINIT_APARTMENTTHREADED), w::S_OK);
    w::HWND h = MakeTarget(8, 8);
    EXPECT_TRUE(VideoRender::Make(h));
    // Two entries: the thread's own and the context's. Release must take back exactly the
    // context's.
    EXPECT_EQ(pelora::com::ApartmentInitCount(), 2);
    VideoRenderContext::Release();
    EXPECT_EQ(pelora::com::ApartmentInitCount(), 1) << "the context's own entry is balanced";
    w::DestroyWindow(h);
    pelora::com::CoUninitialize();
  });
  t.join();
}

TEST_F(VideoRenderTest, AResizedWindowPresentsAtItsNewSize) {
  w::HWND h = Target(64, 64);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  auto frame = Flat(16, 16, 235);
  ASSERT_EQ(render->OnFrame(frame), 0);
  // The first picture must be presented at the original 64-pixel width before the resize.
  ASSERT_TRUE(WaitForImage(h, [](const Image& i) { return i.width == 64; }));
  w::MoveWindow(h, 0, 0, 32, 48, w::TRUE);
  // The swap chain follows at the next render pass; the next frame is
  // drawn at the new size.
  ASSERT_TRUE(PumpMessagesUntil([] { return CountCalls("ResizeBuffers 32x48") == 1; }));
  ASSERT_EQ(render->OnFrame(frame), 0);
  const auto image =
      WaitForImage(h, [](const Image& i) { return i.width == 32 && i.height == 48; });
  ASSERT_TRUE(image);
  // 16 x 16 in 32 x 48: a 32 x 32 picture from row 8.
  EXPECT_TRUE(IsClear(*image, 16, 7));
  EXPECT_EQ(image->at(16, 8)[0], 255);
}

TEST_F(VideoRenderTest, AWindowOfAnotherThreadIsNotHooked) {
  std::promise<w::HWND> made;
  std::promise<void> finish;
  // The owner thread creates and later destroys the window, since Win32 lets only the creating
  // thread destroy it. The promises keep the window alive until the checks are done.
  std::thread owner([&] {
    w::HWND h = MakeTarget(8, 8);
    made.set_value(h);
    finish.get_future().wait();
    w::DestroyWindow(h);
  });
  const w::HWND h = made.get_future().get();
  const auto original = w::GetWindowLongPtrA(h, w::GWLP_WNDPROC);
  // The window belongs to another thread, so it is not hooked and no renderer is made; the
  // procedure stays as it was.
  EXPECT_FALSE(VideoRender::Make(h));
  EXPECT_NE(LogText().find("Failed to register window hook"), std::string::npos);
  EXPECT_EQ(w::GetWindowLongPtrA(h, w::GWLP_WNDPROC), original);
  finish.set_value();
  owner.join();
}

// A host's I420 frame whose planes and strides the test chooses.
class HostFrame final : public I420Frame {
 public:
  // Only the Y stride is chosen by the test. U and V strides are (width + 1) / 2, so an 8-wide
  // frame has 4-byte chroma rows, matching the 16-byte vectors for 4 x 4 chroma.
  HostFrame(int width, int height, const std::uint8_t* y, int stride_y, const std::uint8_t* u,
            const std::uint8_t* v)
      : width_(width), height_(height), y_(y), u_(u), v_(v), stride_y_(stride_y) {}
  VideoFrameRotation Rotation() const override { return Rotation0; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  std::int64_t Timestamp() const override { return 0; }
  ref_ptr<NV12Frame> ToNV12() const override { return nullptr; }
  ref_ptr<I420Frame> Copy() const override { return nullptr; }
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return (width_ + 1) / 2; }
  int StrideV() const override { return (width_ + 1) / 2; }
  const std::uint8_t* DataY() const override { return y_; }
  const std::uint8_t* DataU() const override { return u_; }
  const std::uint8_t* DataV() const override { return v_; }

 private:
  int width_, height_;
  const std::uint8_t *y_, *u_, *v_;
  int stride_y_;
};

TEST_F(VideoRenderTest, HostFramesWithAMissingPlaneOrShortRowsAreNotDrawn) {
  w::HWND h = Target(8, 8);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  // 64 bytes of luma for 8 x 8 and 16 bytes of each chroma plane for 4 x 4.
  std::vector<std::uint8_t> y(64, 200), u(16, 128), v(16, 128);
  struct Case {
    const char* name;
    ref_ptr<BaseVideoFrame> frame;
  } cases[] = {
      {"null U plane",
       ref_ptr<BaseVideoFrame>(new HostFrame(8, 8, y.data(), 8, nullptr, v.data()))},
      {"stride below the row",
       ref_ptr<BaseVideoFrame>(new HostFrame(8, 8, y.data(), 7, u.data(), v.data()))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::ClearCalls();
    // Refused frames' return values are not checked; only the absence of any map is.
    render->OnFrame(c.frame);
    EXPECT_EQ(CountCalls("Map"), 0) << "refused before any upload";
  }
  ASSERT_EQ(render->OnFrame(
                ref_ptr<BaseVideoFrame>(new HostFrame(8, 8, y.data(), 8, u.data(), v.data()))),
            0);
  // A valid I420 host frame maps three textures, one for each plane.
  EXPECT_EQ(CountCalls("Map deferred"), 3);
}

// A host's Direct3D texture frame: its NV12 pixels live in a texture that
// it opens on whatever device asks.
class HostTextureFrame final : public Texture2DFrame {
 public:
  HostTextureFrame(webrtc::scoped_refptr<webrtc::NV12Buffer> pixels,
                   pelora::d3d11::DXGI_FORMAT format)
      : pixels_(std::move(pixels)), format_(format) {}
  VideoFrameRotation Rotation() const override { return Rotation0; }
  int Width() const override { return pixels_->width(); }
  int Height() const override { return pixels_->height(); }
  std::uint32_t DataSize() const override { return 0; }
  std::int64_t Timestamp() const override { return 0; }
  void* Reserved1() const override { return nullptr; }
  void* Reserved2() const override { return nullptr; }
  void* Reserved3() const override { return nullptr; }
  void* Reserved4() const override { return nullptr; }
  pelora::d3d11::D3D11_TEXTURE2D_DESC Desc() const override {
    // Only the fields the renderer is tested against are set: size, one mip level and array slice,
    // the chosen format, one sample and shader-resource binding.
    pelora::d3d11::D3D11_TEXTURE2D_DESC d;
    d.Width = static_cast<w::UINT>(Width());
    d.Height = static_cast<w::UINT>(Height());
    d.MipLevels = d.ArraySize = 1;
    d.Format = format_;
    d.SampleDesc = {1, 0};
    d.BindFlags = pelora::d3d11::D3D11_BIND_SHADER_RESOURCE;
    return d;
  }
  pelora::d3d11::ID3D11Texture2D* OpenSharedTexture(
      pelora::d3d11::ID3D11Device* device) const override {
    // Counts each open. A texture is then made on whichever device is passed and filled with the
    // packed Y plane followed by the interleaved UV plane, chroma width * 2 bytes a row.
    ++opened;
    const auto desc = Desc();
    pelora::d3d11::ID3D11Texture2D* texture = nullptr;
    if (pelora::win::FAILED(device->CreateTexture2D(&desc, nullptr, &texture))) return nullptr;
    std::vector<std::uint8_t> bytes(pixels_->DataY(), pixels_->DataY() + Width() * Height());
    const int uv = pixels_->ChromaWidth() * 2 * pixels_->ChromaHeight();
    bytes.insert(bytes.end(), pixels_->DataUV(), pixels_->DataUV() + uv);
    model::WriteTexture(texture, bytes);
    return texture;
  }
  // Only counts calls, so the test can see that the renderer waited for the decode.
  void WaitForDecode(pelora::d3d11::ID3D11DeviceContext4*) const override { ++waited; }

  // `mutable` lets the const overrides update the counters that the test reads afterwards.
  mutable std::atomic<int> opened{0};
  mutable std::atomic<int> waited{0};

 private:
  webrtc::scoped_refptr<webrtc::NV12Buffer> pixels_;
  pelora::d3d11::DXGI_FORMAT format_;
};

TEST_F(VideoRenderTest, HostTexturesAreViewedInPlaceAndOnlyNv12IsTaken) {
  const int width = 16, height = 8;
  w::HWND h = Target(width, height);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  auto i420 = MakeBuffer(
      width, height, [](int x, int) { return 40 + x * 10; }, 100, 150);
  auto nv12 = webrtc::NV12Buffer::Create(width, height);
  libyuv::I420ToNV12(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                     i420->StrideV(), nv12->MutableDataY(), nv12->StrideY(), nv12->MutableDataUV(),
                     nv12->StrideUV(), width, height);
  ref_ptr<HostTextureFrame> wrong(
      new HostTextureFrame(nv12, pelora::d3d11::DXGI_FORMAT_B8G8R8A8_UNORM));
  // Its format is not NV12, so the frame is refused before its texture is opened; the return value
  // is not checked.
  render->OnFrame(wrong);
  EXPECT_EQ(wrong->opened, 0) << "a texture that is not NV12 is refused";

  ref_ptr<HostTextureFrame> frame(new HostTextureFrame(nv12, pelora::d3d11::DXGI_FORMAT_NV12));
  model::ClearCalls();
  ASSERT_EQ(render->OnFrame(frame), 0);
  // Opened exactly once, and no map is recorded: the renderer reads the host texture in place
  // instead of uploading pixels.
  EXPECT_EQ(frame->opened, 1);
  EXPECT_EQ(CountCalls("Map"), 0) << "no pixels are copied";
  // The expectation uses BT.601 constants on the I420 source, whose luma rises from 40 to 190
  // across the width.
  const auto expected = Reference(*i420, &libyuv::kYuvI601Constants);
  int worst = 256;
  EXPECT_TRUE(WaitForImage(h,
                           [&](const Image& i) {
                             worst = MaxDifference(i, expected);
                             return worst <= 2;
                           }))
      << "largest difference " << worst;
  // Shows that `WaitForDecode` ran at least once before the recorded list was executed.
  EXPECT_GE(frame->waited, 1) << "the host's decode is waited for before the list runs";
}

TEST_F(VideoRenderTest, FramesFromAnotherThreadMeetTheRenderTicks) {
  w::HWND h = Target(32, 32);
  auto render = VideoRender::Make(h);
  ASSERT_TRUE(render);
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread producer([&] {
    // Two full-size frames of different grey, one at a smaller size and a null frame, sent in
    // turn.
    const ref_ptr<BaseVideoFrame> frames[] = {Flat(32, 32, 60), Flat(32, 32, 200),
                                              Flat(16, 16, 120), nullptr};
    while (!stop) {
      render->OnFrame(frames[sent % 4]);
      // Mirroring changes every third frame, out of step with the four-frame cycle, so each frame
      // meets both mirror states.
      render->SetMirror(sent % 3 == 0);
      ++sent;
    }
  });
  const auto start = model::Presented(h).presents;
  // Passes once more than 20 presents have followed the start and more than 200 frames have been
  // sent, showing that presents go on while another thread feeds frames.
  EXPECT_TRUE(PumpMessagesUntil([&] { return model::Presented(h).presents > start + 20 && sent > 200; }));
  stop = true;
  producer.join();
}

class CommandListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::Reset();
    namespace d = pelora::d3d11;
    // Device, `ID3D11Device5` and `ID3D11DeviceContext4` are obtained directly, the interfaces
    // that `CommandList` works with.
    ASSERT_EQ(d::D3D11CreateDevice(nullptr, d::D3D_DRIVER_TYPE_HARDWARE, 0, 0, nullptr, 0,
                                   d::D3D11_SDK_VERSION, device_.put(), nullptr, nullptr),
              w::S_OK);
    ASSERT_EQ(device_->QueryInterface(d::ID3D11Device5::kIid, device5_.put_void()), w::S_OK);
    ComPtr<d::ID3D11DeviceContext> immediate;
    device_->GetImmediateContext(immediate.put());
    ASSERT_EQ(immediate->QueryInterface(d::ID3D11DeviceContext4::kIid, context_.put_void()),
              w::S_OK);
    ComPtr<d::IDXGIFactory2> factory;
    ASSERT_EQ(d::CreateDXGIFactory1(d::IDXGIFactory2::kIid, factory.put_void()), w::S_OK);
    // A 4 x 4 window with a two-buffer flip-discard swap chain in B8G8R8A8 gives `Execute`
    // something to present.
    hwnd_ = MakeTarget(4, 4);
    d::DXGI_SWAP_CHAIN_DESC1 desc;
    desc.Width = desc.Height = 4;
    desc.Format = d::DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.BufferCount = 2;
    desc.SwapEffect = d::DXGI_SWAP_EFFECT_FLIP_DISCARD;
    ASSERT_EQ(factory->CreateSwapChainForHwnd(device_.get(), hwnd_, &desc, nullptr, nullptr,
                                              swap_chain_.put()),
              w::S_OK);
    ComPtr<d::ID3D11DeviceContext> deferred;
    ASSERT_EQ(device_->CreateDeferredContext(0, deferred.put()), w::S_OK);
    // A deferred context that recorded nothing yields an empty command list, which is enough to
    // run and present.
    ASSERT_EQ(deferred->FinishCommandList(w::FALSE, recorded_.put()), w::S_OK);
  }
  void TearDown() override {
    // The swap chain is dropped before its window is destroyed.
    swap_chain_.reset();
    w::DestroyWindow(hwnd_);
    model::Reset();
  }

  ComPtr<pelora::d3d11::ID3D11Device> device_;
  ComPtr<pelora::d3d11::ID3D11Device5> device5_;
  ComPtr<pelora::d3d11::ID3D11DeviceContext4> context_;
  ComPtr<pelora::d3d11::IDXGISwapChain1> swap_chain_;
  ComPtr<pelora::d3d11::ID3D11CommandList> recorded_;
  w::HWND hwnd_ = 0;
};

TEST_F(CommandListTest, AListIsReadyOnceTheGpuHasReachedItsLastSignal) {
  auto list = CommandList::Create(device5_.get());
  ASSERT_TRUE(list);
  // A new list has no list set: it is neither pending nor ready, and `Execute` returns S_OK
  // without presenting.
  EXPECT_FALSE(list->IsPending());
  EXPECT_FALSE(list->IsReady()) << "no list set";
  EXPECT_EQ(list->Execute(context_.get(), swap_chain_.get()), w::S_OK);
  EXPECT_EQ(model::Presented(hwnd_).presents, 0u) << "nothing to present without a list";

  auto frame = Flat(4, 4, 100);
  list->SetList(recorded_.get(), frame);
  EXPECT_TRUE(list->IsReady());
  // With the fence held, `Execute` runs the list, signals fence value 1 and releases the frame.
  // The list is then pending until the GPU reaches that value.
  model::HoldFences(true);
  EXPECT_EQ(list->Execute(context_.get(), swap_chain_.get()), w::S_OK);
  EXPECT_EQ(list->fence_value(), 1u);
  EXPECT_FALSE(list->holds_frame());
  EXPECT_TRUE(list->IsPending());
  EXPECT_FALSE(list->IsReady());
  model::HoldFences(false);
  // Once the fence is reached, the same list is ready again and a second `Execute` presents it,
  // for two presents in all.
  EXPECT_TRUE(list->IsReady()) << "the list is kept and runs again";
  EXPECT_EQ(list->Execute(context_.get(), swap_chain_.get()), w::S_OK);
  EXPECT_EQ(model::Presented(hwnd_).presents, 2u);
}

TEST_F(CommandListTest, AFailedPresentKeepsTheFrameAndAFailedFenceGivesNoList) {
  auto list = CommandList::Create(device5_.get());
  ASSERT_TRUE(list);
  list->SetList(recorded_.get(), Flat(4, 4, 100));
  // A failed present returns its error, keeps the frame and signals no fence, so the fence value
  // stays 0.
  model::FailCall("Present1", pelora::d3d11::DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(list->Execute(context_.get(), swap_chain_.get()),
            pelora::d3d11::DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_TRUE(list->holds_frame());
  EXPECT_EQ(list->fence_value(), 0u);
  // A failed signal is returned as the result of `Execute` and logged.
  model::FailCall("Signal", pelora::win::E_FAIL);
  EXPECT_EQ(list->Execute(context_.get(), swap_chain_.get()), pelora::win::E_FAIL);
  EXPECT_NE(LogText().find("context->Signal failed: Unspecified error"), std::string::npos);
  // A fence that cannot be created gives no list, and so does a null device.
  model::FailCall("CreateFence", pelora::win::E_FAIL);
  EXPECT_FALSE(CommandList::Create(device5_.get()));
  EXPECT_NE(LogText().find("Failed to create command list: Unspecified error"), std::string::npos);
  EXPECT_FALSE(CommandList::Create(nullptr));
}

}  // namespace
}  // namespace velto
