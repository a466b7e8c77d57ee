#include <stdexcept>

#include "capture_fixture.h"
#include "top/win/desktop_capturer/src/desktop_capture_source_impl_proxy.h"
#include "top/win/desktop_capturer/src/post_and_wait.h"

namespace velto::testing {
namespace {

class Proxy : public CaptureTest {
 protected:
  std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
  std::shared_ptr<Worker> worker_ = std::make_shared<Worker>(io_, "desktop_capturer");
};

TEST_F(Proxy, PostAndWaitCarriesResultsAndExceptionsAndRunsInlineOnTheLoop) {
  auto value = [] { return 42; };
  EXPECT_EQ(PostAndWait(*io_, value), 42);
  auto thrower = []() -> int { throw std::runtime_error("in the source"); };
  EXPECT_THROW(PostAndWait(*io_, thrower), std::runtime_error);
  EXPECT_EQ(PostAndWait(*io_, value), 42);  // still usable

  auto nested = [&] {
    // On the loop itself the inner call runs at once instead of queueing
    // behind the task that waits for it.
    auto inner = [] { return win::ThreadDescriptionOf(win::GetCurrentThreadId()); };
    return PostAndWait(*io_, inner);
  };
  EXPECT_EQ(PostAndWait(*io_, nested), u"desktop_capturer");
}

TEST_F(Proxy, AStartQueuedBehindTheLastReleaseDoesNothing) {
  auto exclusion = std::make_shared<ExcludeWindow>();
  ref_ptr<DesktopCapturerSource> proxy(new DesktopCaptureSourceImplProxy(
      worker_, new DesktopCaptureSourceImpl(io_, {}, {0, ""}, true, exclusion)));
  auto release_on_worker = [&] {
    proxy->Start();   // queued behind this task
    proxy = nullptr;  // the source is deleted here, inline
  };
  PostAndWait(*io_, release_on_worker);
  auto drain = [] {};
  PostAndWait(*io_, drain);  // the queued Start has had its turn
  EXPECT_EQ(webrtc::test::Recorded().screen_capturers_made, 0);

  // Released on a host thread, the proxy returns once the source is gone.
  const win::HWND w = Window(u"w", {0, 0, 20, 20}, 0xFF0000FFu);
  proxy = new DesktopCaptureSourceImplProxy(
      worker_,
      new DesktopCaptureSourceImpl(io_, {}, {static_cast<std::int64_t>(w), "w"}, false, exclusion));
  win::DeleteObject(proxy->GetThumbnail(10, 10));  // makes the thumbnail window
  std::size_t windows = 0;
  win::EnumWindows(
      [](win::HWND, win::LPARAM n) -> win::BOOL {
        return ++*reinterpret_cast<std::size_t*>(n), win::TRUE;
      },
      reinterpret_cast<win::LPARAM>(&windows));
  proxy = nullptr;
  std::size_t after = 0;
  win::EnumWindows(
      [](win::HWND, win::LPARAM n) -> win::BOOL {
        return ++*reinterpret_cast<std::size_t*>(n), win::TRUE;
      },
      reinterpret_cast<win::LPARAM>(&after));
  EXPECT_EQ(after, windows - 1);
}

// A renderer whose frames throw, as a host's may.
class ThrowingRender : public VideoRenderInterface {
 public:
  int OnFrame(ref_ptr<BaseVideoFrame>) override { throw std::runtime_error("in the renderer"); }
};

TEST_F(Proxy, AnExceptionOfTheSourceReachesTheCallerAndTheProxyStaysUsable) {
  const win::HWND w = Window(u"w", {0, 0, 20, 20}, 0xFF0000FFu);
  auto exclusion = std::make_shared<ExcludeWindow>();
  ref_ptr<DesktopCapturerSource> proxy(new DesktopCaptureSourceImplProxy(
      worker_, new DesktopCaptureSourceImpl(io_, {}, {static_cast<std::int64_t>(w), "w"}, false,
                                            exclusion)));
  ref_ptr<ThrowingRender> render(new ThrowingRender);
  proxy->Show(render.get());
  EXPECT_THROW(proxy->Capture(), std::runtime_error) << "thrown while the frame is handed on";
  EXPECT_STREQ(proxy->Title(), "w");
  EXPECT_THROW(proxy->Hide(render.get()), std::runtime_error) << "thrown by the clearing frame";
  proxy->Capture();  // hidden: nothing left to throw
  EXPECT_STREQ(proxy->Title(), "w");
}

}  // namespace
}  // namespace velto::testing
