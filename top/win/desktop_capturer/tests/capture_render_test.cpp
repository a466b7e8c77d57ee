// A captured window shown on a real renderer: the window's content goes
// through the collection's selected source to the host's listener and to a
// renderer of a window that this thread pumps. Run under the tsan preset
// too: frames reach the renderer on the capture thread while this thread's
// render ticks present them.
#include <libyuv.h>

#include <cstdlib>

#include "tests/support/message_pump.h"
#include "capture_fixture.h"
#include "orvo_sdk/video_render.h"
#include "platform/d3d11/d3d11_test_control.h"
#include "top/win/renderer/d3d11/src/d3d_render_context.h"

namespace velto::testing {
namespace {

namespace model = pelora::d3d11::test;
using Image = model::Image;

constexpr int kWidth = 32, kHeight = 16;
constexpr std::uint8_t kClear = 26;  // the renderer's clear colour, 0.1 of 255

// Four quadrants of one colour each; quadrant sides are even, so the
// half-size chroma of I420 loses nothing at their edges.
std::vector<std::uint32_t> Quadrants(const std::uint32_t (&argb)[4]) {
  std::vector<std::uint32_t> px(std::size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      px[std::size_t(y) * kWidth + x] = argb[(y >= kHeight / 2) * 2 + (x >= kWidth / 2)];
  return px;
}

// The content after libyuv's ARGB -> I420 -> ARGB, B, G, R, A a pixel:
// what a faithful capture and render can show at best.
std::vector<std::uint8_t> RoundTrip(const std::vector<std::uint32_t>& argb) {
  const int stride = kWidth * 4;
  const int half = kWidth / 2;
  std::vector<std::uint8_t> y(std::size_t(kWidth) * kHeight), u(std::size_t(half) * kHeight / 2),
      v(u.size());
  libyuv::ARGBToI420(reinterpret_cast<const std::uint8_t*>(argb.data()), stride, y.data(), kWidth,
                     u.data(), half, v.data(), half, kWidth, kHeight);
  std::vector<std::uint8_t> out(std::size_t(stride) * kHeight);
  libyuv::I420ToARGB(y.data(), kWidth, u.data(), half, v.data(), half, out.data(), stride, kWidth,
                     kHeight);
  return out;
}

// Compared inside the quadrants only: the renderer samples the half-size
// chroma bilinearly and wraps at the picture's edges, where libyuv repeats
// the nearest chroma sample, so two pixels at each colour edge may blend.
int MaxDifference(const Image& image, const std::vector<std::uint8_t>& expected) {
  if (image.bgra.size() != expected.size()) return 256;
  auto inside = [](int at, int side) {
    const int half = side / 2, from_edge = at % half;
    return from_edge >= 2 && from_edge < half - 2;
  };
  int worst = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (!inside(x, kWidth) || !inside(y, kHeight)) continue;
      const std::size_t i = (std::size_t(y) * kWidth + x) * 4;
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(image.bgra[i + c] - expected[i + c]));
    }
  return worst;
}

bool AllClear(const Image& image) {
  if (image.bgra.empty()) return false;
  for (std::size_t i = 0; i < image.bgra.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (image.bgra[i + c] != kClear) return false;
  return true;
}

using pelora::tests::PumpMessagesUntil;

class CaptureToRender : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    model::Reset();
    unsetenv(D3dRenderContext::kGpuPreferenceVariable);
    win::SetMonitors({{{0, 0, 640, 360}, {}}});
  }
  void TearDown() override {
    VideoRenderContext::Release();
    if (target_ != 0) win::DestroyWindow(target_);
    model::Reset();
    CaptureTest::TearDown();
  }

  // An invisible window of this thread, so no source of its own.
  win::HWND Target() {
    static const bool registered = [] {
      win::RegisterClassExW(win::WNDCLASSEXW{0, PlainProc, u"RenderTarget"});
      return true;
    }();
    (void)registered;
    target_ = win::CreateWindowExW(0, u"RenderTarget", u"", 0, 0, 0, kWidth, kHeight, 0);
    return target_;
  }

  // Pumps until the target presents the round trip of `content`, from a
  // device other than `not_device` when that is given.
  ::testing::AssertionResult Shows(const std::vector<std::uint32_t>& content,
                                   std::uint64_t not_device = 0) {
    const auto expected = RoundTrip(content);
    int worst = 256;
    Image last;
    const bool shown = PumpMessagesUntil([&] {
      last = model::Presented(target_);
      if (last.presents == 0 || (not_device != 0 && last.device == not_device)) return false;
      worst = MaxDifference(last, expected);
      return worst <= 2;
    });
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "largest difference " << worst << " after " << last.presents << " presents";
  }

  win::HWND target_ = 0;
};

TEST_F(CaptureToRender, AWindowsContentReachesTheListenerAndAPumpingRenderer) {
  const std::uint32_t first_colours[4] = {0xFFC03020u, 0xFF20A040u, 0xFF3050D0u, 0xFFE0E0E0u};
  const std::uint32_t later_colours[4] = {0xFF404040u, 0xFFD0B010u, 0xFF10C0C0u, 0xFF902090u};
  const auto first = Quadrants(first_colours), later = Quadrants(later_colours);
  const win::HWND shared = Window(u"shared", {100, 100, 100 + kWidth, 100 + kHeight}, 0);
  ASSERT_TRUE(win::SetWindowContent(shared, kWidth, kHeight, first));

  auto collection = DesktopCapturerCollection::Make();
  ASSERT_TRUE(collection);
  ref_ptr<DesktopCapturerSource> source;
  for (std::uint32_t i = 0; i < collection->Count(); ++i)
    if (collection->Get(i)->WindowHandle() == shared) source = collection->Get(i);
  ASSERT_TRUE(source);
  collection->Select(source.get());
  RecordingListener host;
  collection->Capturer()->SetListener(&host);

  auto render = VideoRender::Make(Target());
  ASSERT_TRUE(render);
  source->Show(render.get());
  source->SetFrameRate(30);
  source->Start();

  EXPECT_TRUE(Shows(first));
  ASSERT_TRUE(WaitFor([&] { return host.count() > 0; }));
  const Delivery delivered = host.last();
  EXPECT_EQ(delivered.status, 0);
  EXPECT_EQ(delivered.thread, u"desktop_capturer");
  ASSERT_TRUE(delivered.frame);
  EXPECT_EQ(delivered.frame->Width(), kWidth);
  EXPECT_EQ(delivered.frame->Height(), kHeight);

  // The device goes mid-stream: the context rebuilds it, and the handle the
  // source holds presents the window's new content from the new device.
  const std::uint64_t lost_device = model::Presented(target_).device;
  model::RemoveDevices();
  auto context = D3dRenderContext::Current();
  ASSERT_TRUE(context);
  ASSERT_TRUE(PumpMessagesUntil([&] { return context->recover_timer_running(); }));
  ASSERT_TRUE(win::SetWindowContent(shared, kWidth, kHeight, later));
  ASSERT_TRUE(PumpMessagesUntil([&] { return context->HasDevice(); }));
  EXPECT_TRUE(Shows(later, lost_device));

  // Hidden, the renderer clears and stays clear while capture goes on.
  source->Hide(render.get());
  ASSERT_TRUE(PumpMessagesUntil([&] { return AllClear(model::Presented(target_)); }));
  const std::size_t seen = host.count();
  ASSERT_TRUE(PumpMessagesUntil([&] { return host.count() >= seen + 3; }));
  EXPECT_TRUE(AllClear(model::Presented(target_)));

  source->Stop();
  collection->Capturer()->SetListener(nullptr);
  source->Title();  // the queued Stop has run
}

}  // namespace
}  // namespace velto::testing
