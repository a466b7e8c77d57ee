// Frames per second from an ARGB desktop frame to presented pixels, against
// libyuv's bare ARGBToI420 then I420ToARGB of the same frames in the same
// run. Synthetic ARGB sources stand in for capture.
//
//   Pipeline/1080   1920x1080: capture -> I420 (FromDesktopFrame), upload and
//                   record (OnFrame), execute, replay and present (render pass)
//   Pipeline/2160   3840x2160 through the scaling path (fitted to 2880x1620)
//
// Counters: pipeline_fps, bare_fps, ratio (pipeline / bare), and each stage's
// share of the pipeline's time: to_i420, record, present.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "orvo_sdk/video_render.h"
#include "platform/desktop_capture/desktop_frame.h"
#include "platform/windows/windows.h"
#include "top/orvo_sdk/src/video_frame_impl.h"
#include "top/win/renderer/d3d11/src/d3d_render_context.h"

namespace {

namespace w = pelora::win;
using Clock = std::chrono::steady_clock;

w::LRESULT Plain(w::HWND h, w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  return w::DefWindowProcW(h, m, wp, lp);
}

// A few frames of moving bars, so no two consecutive frames are alike.
std::vector<std::unique_ptr<webrtc::DesktopFrame>> Sources(int width, int height) {
  std::vector<std::unique_ptr<webrtc::DesktopFrame>> frames;
  for (int n = 0; n < 4; ++n) {
    auto f = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(width, height));
    for (int y = 0; y < height; ++y) {
      auto* row = f->data() + static_cast<std::ptrdiff_t>(y) * f->stride();
      for (int x = 0; x < width; ++x) {
        row[4 * x + 0] = static_cast<std::uint8_t>((x + 40 * n) / 8);
        row[4 * x + 1] = static_cast<std::uint8_t>((y + 30 * n) / 4);
        row[4 * x + 2] = static_cast<std::uint8_t>(x ^ y);
        row[4 * x + 3] = 255;
      }
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Pipeline(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  const int width = height * 16 / 9;
  static const bool registered = [] {
    w::RegisterClassExW(w::WNDCLASSEXW{0, Plain, u"BenchTarget"});
    return true;
  }();
  (void)registered;
  const w::HWND hwnd = w::CreateWindowExW(0, u"BenchTarget", u"", 0, 0, 0, 1920, 1080, 0);
  auto render = velto::VideoRender::Make(hwnd);
  auto context = velto::D3dRenderContext::Current();
  if (!render || !context) {
    state.SkipWithError("no renderer");
    return;
  }
  const auto sources = Sources(width, height);
  std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height),
      u(static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2)), v(u.size()),
      argb(static_cast<std::size_t>(width) * height * 4);

  Clock::duration to_i420{}, record{}, present{}, bare{};
  std::size_t n = 0;
  for (auto _ : state) {
    const auto& source = *sources[n++ % sources.size()];
    const auto t0 = Clock::now();
    auto frame = velto::I420FrameImpl::FromDesktopFrame(source);
    const auto t1 = Clock::now();
    render->OnFrame(frame);
    const auto t2 = Clock::now();
    context->Render(false);
    const auto t3 = Clock::now();
    libyuv::ARGBToI420(source.data(), source.stride(), y.data(), width, u.data(), (width + 1) / 2,
                       v.data(), (width + 1) / 2, width, height);
    libyuv::I420ToARGB(y.data(), width, u.data(), (width + 1) / 2, v.data(), (width + 1) / 2,
                       argb.data(), width * 4, width, height);
    benchmark::DoNotOptimize(argb.data());
    const auto t4 = Clock::now();
    to_i420 += t1 - t0;
    record += t2 - t1;
    present += t3 - t2;
    bare += t4 - t3;
  }
  const double pipeline = Seconds(to_i420 + record + present);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["pipeline_fps"] = iterations / pipeline;
  state.counters["bare_fps"] = iterations / Seconds(bare);
  state.counters["ratio"] = Seconds(bare) / pipeline;
  state.counters["to_i420"] = Seconds(to_i420) / pipeline;
  state.counters["record"] = Seconds(record) / pipeline;
  state.counters["present"] = Seconds(present) / pipeline;
  render = nullptr;
  velto::VideoRenderContext::Release();
  w::DestroyWindow(hwnd);
}

BENCHMARK(Pipeline)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
