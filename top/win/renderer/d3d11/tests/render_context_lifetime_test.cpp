// How a thread's render context ends: with its thread, at process exit, or
// after a failed start, and the retry at the next Make.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "orvo_sdk/video_render.h"
#include "platform/com/apartment.h"
#include "platform/d3d11/d3d11_test_control.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "platform/windows/windows.h"
#include "top/win/renderer/d3d11/src/d3d_render_context.h"
#include "top/win/renderer/d3d11/tests/render_target.h"

namespace velto {
namespace {

namespace w = pelora::win;

using velto::testing::LogText;
using velto::testing::MakeTarget;

class RenderContextLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    pelora::d3d11::test::Reset();
    mova_test_reset();
  }
  void TearDown() override {
    VideoRenderContext::Release();
    pelora::d3d11::test::Reset();
  }
};

// What the thread's context left behind, read after the context has gone
// at thread exit: a thread-local made before the context goes after it.
struct AfterContext {
  w::HWND context_window = 0;
  int apartment_count = -1;
  bool window_left = true;
  ~AfterContext();
};
AfterContext* g_after = nullptr;

struct ExitProbe {
  ~ExitProbe() {
    g_after->apartment_count = pelora::com::ApartmentInitCount();
    g_after->window_left = w::IsWindow(g_after->context_window) != 0;
    pelora::com::CoUninitialize();
  }
};
AfterContext::~AfterContext() = default;

TEST_F(RenderContextLifetime, AThreadEndingWithoutReleaseDestroysItsContextOnce) {
  AfterContext after;
  g_after = &after;
  std::thread t([] {
    ASSERT_EQ(pelora::com::CoInitializeEx(nullptr, pelora::com::COINIT_MULTITHREADED), w::S_OK);
    thread_local ExitProbe probe;
    (void)probe;
    w::HWND target = MakeTarget(8, 8);
    auto render = VideoRender::Make(target);
    ASSERT_TRUE(render);
    g_after->context_window = D3dRenderContext::Current()->window();
    EXPECT_EQ(pelora::com::ApartmentInitCount(), 2);
    render = nullptr;
    w::DestroyWindow(target);
    // No Release: the thread's end takes the context.
  });
  t.join();
  g_after = nullptr;
  EXPECT_EQ(after.apartment_count, 1) << "the context left its apartment exactly once";
  EXPECT_FALSE(after.window_left);
}

// The main thread's context goes at exit(); the probe, made before it, goes
// after it and says what it found on the error stream the parent reads.
struct MainExitProbe {
  w::HWND context_window = 0;
  ~MainExitProbe() {
    const int apartments = pelora::com::ApartmentInitCount();
    const bool window_left = w::IsWindow(context_window) != 0;
    std::fprintf(stderr, "after exit: apartments %d, context window %s\n", apartments,
                 window_left ? "left" : "gone");
    pelora::com::CoUninitialize();
  }
};

TEST_F(RenderContextLifetime, AMainThreadEndingAtProcessExitDestroysItsContextOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The probe's own apartment keeps the count at 1 after one destruction, so
  // a second one (0) shows as plainly as none (2).
  EXPECT_EXIT(
      {
        if (pelora::com::CoInitializeEx(nullptr, pelora::com::COINIT_MULTITHREADED) != w::S_OK)
          std::_Exit(4);
        thread_local MainExitProbe probe;
        w::HWND target = MakeTarget(8, 8);
        auto render = VideoRender::Make(target);
        if (!render) std::_Exit(3);
        probe.context_window = D3dRenderContext::Current()->window();
        if (pelora::com::ApartmentInitCount() != 2) std::_Exit(5);
        render = nullptr;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "after exit: apartments 1, context window gone");
}

TEST_F(RenderContextLifetime, AFailedComStartLeavesNoContextAndTheNextMakeRetries) {
  std::thread([] {
    w::HWND target = MakeTarget(8, 8);
    pelora::com::FailCoInitialize(w::E_FAIL, 2);  // both models refused
    EXPECT_FALSE(VideoRender::Make(target));
    EXPECT_FALSE(D3dRenderContext::Current());
    const std::string log = LogText();
    EXPECT_NE(log.find("Failed to initialize COM library"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to initialize D3dRenderContext: Unspecified error"),
              std::string::npos)
        << log;
    EXPECT_EQ(pelora::com::ApartmentInitCount(), 0);
    EXPECT_TRUE(VideoRender::Make(target));
    EXPECT_EQ(pelora::com::ApartmentInitCount(), 1);
    VideoRenderContext::Release();
    EXPECT_EQ(pelora::com::ApartmentInitCount(), 0);
    w::DestroyWindow(target);
  }).join();
}

TEST_F(RenderContextLifetime, AContextWindowThatCannotBeMadeLeavesNoContextAndMakeRetries) {
  w::HWND target = MakeTarget(8, 8);
  ASSERT_TRUE(VideoRender::Make(target));  // the window class is registered now
  VideoRenderContext::Release();
  const w::HINSTANCE module = w::GetModuleHandleA(nullptr);
  const int apartment = pelora::com::ApartmentInitCount();
  ASSERT_TRUE(w::UnregisterClassA(D3dRenderContext::kWindowClass, module));
  for (int attempt = 0; attempt < 2; ++attempt) {
    mova_test_reset();
    EXPECT_FALSE(VideoRender::Make(target));
    EXPECT_FALSE(D3dRenderContext::Current());
    const std::string log = LogText();
    EXPECT_NE(log.find("Failed to create window: "), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to initialize D3dRenderContext: Invalid argument"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(pelora::com::ApartmentInitCount(), apartment) << "a failed start leaves its apartment";
  // The class back as the library registers it: the next Make succeeds.
  w::WNDCLASSEXA wc;
  wc.style = w::CS_HREDRAW | w::CS_VREDRAW;
  wc.lpfnWndProc = &D3dRenderContext::WindowProc;
  wc.hInstance = module;
  wc.lpszClassName = D3dRenderContext::kWindowClass;
  ASSERT_NE(w::RegisterClassExA(&wc), 0);
  // A fresh window: the hook of the first context stays on the old one.
  w::HWND fresh = MakeTarget(8, 8);
  EXPECT_TRUE(VideoRender::Make(fresh));
  VideoRenderContext::Release();
  w::DestroyWindow(fresh);
  w::DestroyWindow(target);
}

}  // namespace
}  // namespace velto
