/*
 * Tests DesktopCapturerCollection: sources listed with screens first, refreshes that keep
 * surviving source objects, capturer options chosen from the OS version, COM apartment handling in
 * Make, windows hidden from screen capture, and the adapter from Capturer() that forwards only the
 * selected source's frames. Source calls from test threads are queued to the capture thread, and a
 * waiting call such as Title returns only after the calls queued before it have run, which the
 * tests use to order their checks. Every collection here starts from the fixture's two monitors.
 */
#include "top/win/desktop_capturer/src/desktop_capturer_collection.h"

#include <atomic>
#include <future>

#include "capture_fixture.h"
#include "platform/com/apartment.h"

namespace velto::testing {
namespace {

namespace com = pelora::com;
using webrtc::test::ScriptCapture;

// Two side-by-side 640x360 monitors, so each collection lists two screen sources before any
// window.
class Collection : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    win::SetMonitors({{{0, 0, 640, 360}, {}}, {{640, 0, 1280, 360}, {}}});
  }
};

TEST_F(Collection, ScreensComeFirstAndARefreshKeepsTheSourcesThatStay) {
  const win::HWND a = Window(u"a", {0, 0, 100, 100}, 0xFF0000FFu);
  const win::HWND b = Window(u"b", {0, 0, 100, 100}, 0xFF00FF00u);
  const win::HWND c = Window(u"c", {0, 0, 100, 100}, 0xFFFF0000u);
  auto collection = DesktopCapturerCollection::Make();
  ASSERT_TRUE(collection);
  // Two screens and three windows.
  ASSERT_EQ(collection->Count(), 5u);
  EXPECT_EQ(collection->Get(0)->Type(), DesktopCapturerSource::Screen);
  EXPECT_EQ(collection->Get(1)->Id(), 1);
  EXPECT_STREQ(collection->Get(1)->Title(), "screen 1");
  // Windows in z-order, the topmost (the last made) first.
  EXPECT_EQ(collection->Get(2)->WindowHandle(), c);
  EXPECT_STREQ(collection->Get(2)->Title(), "c");
  EXPECT_EQ(collection->Get(4)->WindowHandle(), a);
  EXPECT_FALSE(collection->Get(5));

  const auto kept_a = collection->Get(4), kept_c = collection->Get(2);
  win::DestroyWindow(b);
  const win::HWND d = Window(u"d", {0, 0, 100, 100}, 0xFF00FFFFu);
  // After the refresh b is gone, c and a keep their source objects and move up, and d is appended.
  collection->Refresh();
  ASSERT_EQ(collection->Count(), 5u);
  EXPECT_EQ(collection->Get(2), kept_c);
  EXPECT_EQ(collection->Get(3), kept_a);
  EXPECT_EQ(collection->Get(4)->WindowHandle(), d);  // new windows come last
  EXPECT_EQ(webrtc::test::Recorded().dxgi_resets, 2);

  // A failed listing keeps the previous list.
  webrtc::test::FailSourceList(webrtc::test::CapturerKind::kWindow, 1);
  win::DestroyWindow(d);
  collection->Refresh();
  EXPECT_EQ(collection->Count(), 5u);
  EXPECT_TRUE(Logged("desktop_capturer_collection CollectWindow: GetSourceList failed"));
}

TEST_F(Collection, WindowsGraphicsCaptureIsAllowedForWindowsFromBuild22000) {
  struct Case {
    win::DWORD major, build;
    win::NTSTATUS status;
    bool lookup_fails;
    bool expected;
    const char* logged;
  };
  // Build 19045 is refused and 22000 allowed; major 11 with build 1 is allowed, so a major above
  // 10 is enough; a failing RtlGetVersion status or a failed ntdll lookup refuses and logs.
  const Case cases[] = {
      {10, 19045, 0, false, false, nullptr},
      {10, 22000, 0, false, true, nullptr},
      {11, 1, 0, false, true, nullptr},
      {10, 22631, static_cast<win::NTSTATUS>(0xC0000001u), false, false, "RtlGetVersion failed"},
      {10, 22631, 0, true, false, "GetModuleHandleW failed for ntdll.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    mova_test_reset();
    win::SetOsVersion(c.major, 0, c.build, c.status, c.lookup_fails);
    EXPECT_EQ(IsWindows11OrGreater(), c.expected);
    if (c.logged) {
      EXPECT_TRUE(Logged(std::string("IsWindows11OrGreater: ") + c.logged));
    }
    // The version check sets only the window capturer's WGC permission; screen options never allow
    // WGC and always allow DirectX.
    auto collection = DesktopCapturerCollection::Make();
    const auto record = webrtc::test::Recorded();
    ASSERT_TRUE(record.last_window_options && record.last_screen_options);
    EXPECT_EQ(record.last_window_options->allow_wgc_capturer(), c.expected);
    EXPECT_FALSE(record.last_screen_options->allow_wgc_capturer());
    EXPECT_TRUE(record.last_screen_options->allow_directx_capturer());
    EXPECT_TRUE(record.last_window_options->prefer_cursor_embedded());
    EXPECT_FALSE(record.last_window_options->wgc_require_border());
  }
}

TEST_F(Collection, MakeJoinsAnApartmentThreadAndBalancesItsInitialisation) {
  // The thread enters its own apartment first; Make adds one entry and the collection's
  // destruction removes it, leaving the thread's count at 1.
  std::thread([] {
    ASSERT_EQ(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED), win::S_OK);
    {
      auto collection = DesktopCapturerCollection::Make();
      EXPECT_TRUE(collection);
      EXPECT_EQ(com::ApartmentInitCount(), 2);
    }
    EXPECT_EQ(com::ApartmentInitCount(), 1);
    com::CoUninitialize();
  }).join();
}

TEST_F(Collection, MakeGivesNullOnlyWhenTheApartmentModelCannotBeHad) {
  std::thread([] {
    // Both models refused: no collection, and nothing to balance.
    com::FailCoInitialize(com::RPC_E_CHANGED_MODE, 2);
    EXPECT_FALSE(DesktopCapturerCollection::Make());
    EXPECT_TRUE(Logged("desktop_capturer_collection Make: InitCom failed: (-2147417850, "));
    EXPECT_EQ(com::ApartmentInitCount(), 0);
    // Any other failure still gives a working collection, which leaves
    // nothing it did not enter.
    com::FailCoInitialize(win::E_FAIL, 2);
    {
      auto collection = DesktopCapturerCollection::Make();
      ASSERT_TRUE(collection);
      // With no windows made, only the two screens are listed.
      EXPECT_EQ(collection->Count(), 2u);
      EXPECT_EQ(com::ApartmentInitCount(), 0);
    }
    EXPECT_EQ(com::ApartmentInitCount(), 0);
  }).join();
}

TEST_F(Collection, HostWindowsAreHiddenWhileAScreenIsCaptured) {
  win::HWND host = Window(u"host", {0, 0, 100, 100}, 0xFFFFFFFFu);
  const win::HWND preview = Window(u"preview", {0, 0, 50, 50}, 0xFFFFFFFFu);
  win::SetWindowDisplayAffinity(preview, win::WDA_MONITOR);
  auto collection = DesktopCapturerCollection::Make();
  ASSERT_EQ(collection->Count(), 4u);
  win::HWND hidden[] = {host, preview};
  // A null list is ignored; the two windows are added while both already have sources.
  collection->AddExcludeWindows(nullptr, 2);
  collection->AddExcludeWindows(hidden, 2);
  EXPECT_EQ(collection->Count(), 4u);  // an existing source stays
  EXPECT_EQ(Affinity(host), win::WDA_NONE);

  // A single capture hides them for its own duration: the captured screen
  // shows the desktop where the host window is.
  auto screen = collection->Get(0);
  collection->Select(screen.get());
  RecordingListener frames;
  collection->Capturer()->SetListener(&frames);
  // The direct capture waits for its delivery, so the count is checked at once.
  screen->Capture();
  ASSERT_EQ(frames.count(), 1u);
  EXPECT_EQ(frames.last().frame->DataY()[0], 16);  // black, not the white host window
  EXPECT_EQ(Affinity(host), win::WDA_NONE);
  collection->Capturer()->SetListener(nullptr);

  // Start marks every listed window WDA_EXCLUDEFROMCAPTURE for the running capture; a removed
  // window goes back to WDA_NONE at once, and Stop restores the preview's earlier WDA_MONITOR.
  screen->Start();
  screen->Title();  // waits until the queued Start has run
  EXPECT_EQ(Affinity(host), win::WDA_EXCLUDEFROMCAPTURE);
  EXPECT_EQ(Affinity(preview), win::WDA_EXCLUDEFROMCAPTURE);
  collection->RemoveExcludeWindows(&host, 1);
  EXPECT_EQ(Affinity(host), win::WDA_NONE);
  screen->Stop();
  screen->Title();
  EXPECT_EQ(Affinity(preview), win::WDA_MONITOR);

  // A window listed before it is first seen gets no source.
  win::HWND later = MakeWindow(u"later", {0, 0, 10, 10}, 0);
  // Kept with the fixture's other windows.
  windows_.push_back(later);
  // Excluded before any Refresh has listed it, so the count stays 4.
  collection->AddExcludeWindows(&later, 1);
  collection->Refresh();
  EXPECT_EQ(collection->Count(), 4u);
}

TEST_F(Collection, TheAdapterForwardsTheSelectedSourceOnly) {
  auto collection = DesktopCapturerCollection::Make();
  auto capturer = collection->Capturer();
  RecordingListener host;
  capturer->SetListener(&host);
  auto first = collection->Get(0), second = collection->Get(1);
  // With nothing selected, null leaves none selected; later a source from outside the collection
  // and null both leave first selected.
  collection->Select(nullptr);
  EXPECT_FALSE(collection->SelectedSource());
  collection->Select(first.get());
  EXPECT_EQ(collection->SelectedSource().get(), first.get());

  struct Foreign : DesktopCapturerSource {
    SourceType Type() override { return Screen; }
    const char* Title() override { return ""; }
    HWND WindowHandle() override { return 0; }
    std::int64_t Id() override { return 0; }
    void SetFrameRate(int) override {}
    void Start() override {}
    void Pause() override {}
    void Stop() override {}
    void Capture() override {}
    void Show(VideoRenderInterface*) override {}
    void Hide(VideoRenderInterface*) override {}
    HBITMAP GetThumbnail(int, int) override { return 0; }
  };
  ref_ptr<Foreign> foreign(new Foreign);
  collection->Select(foreign.get());
  collection->Select(nullptr);
  EXPECT_EQ(collection->SelectedSource().get(), first.get());

  // Both sources have a frame scripted, and the widths show which one reached the host.
  ScriptCapture(0, Frame(32, 16));
  ScriptCapture(1, Frame(48, 16));
  second->Capture();
  EXPECT_EQ(host.count(), 0u);
  first->Capture();
  ASSERT_EQ(host.count(), 1u);
  EXPECT_EQ(host.last().frame->Width(), 32);
  EXPECT_EQ(host.last().thread, u"desktop_capturer");

  collection->Select(second.get());
  ScriptCapture(0, Frame(32, 16));
  ScriptCapture(1, Frame(48, 16));
  first->Capture();
  second->Capture();
  ASSERT_EQ(host.count(), 2u);
  EXPECT_EQ(host.last().frame->Width(), 48);

  capturer->SetListener(nullptr);
  second->Capture();
  EXPECT_EQ(host.count(), 2u);
}

TEST_F(Collection, SourcesAnswerFromTheCaptureThreadAndAreDeletedThere) {
  const win::HWND w = Window(u"w", {0, 0, 100, 50}, 0xFF336699u);
  auto collection = DesktopCapturerCollection::Make();
  auto window = collection->Get(2);
  ASSERT_EQ(window->WindowHandle(), w);
  // A zero width gives no bitmap; the 100x50 window fits a 200x200 box as 200x100, and the 640x360
  // screen fits 64x64 as 64x36, showing the window's colour near its origin.
  EXPECT_EQ(window->GetThumbnail(0, 10), 0u);
  const Bitmap thumbnail = TakeBitmap(window->GetThumbnail(200, 200));
  EXPECT_EQ(thumbnail.width, 200);
  EXPECT_EQ(thumbnail.height, 100);
  EXPECT_EQ(thumbnail.at(100, 50), 0xFF336699u);
  const Bitmap screen = TakeBitmap(collection->Get(0)->GetThumbnail(64, 64));
  EXPECT_EQ(screen.width, 64);
  EXPECT_EQ(screen.height, 36);
  EXPECT_EQ(screen.at(1, 1), 0xFF336699u);

  // A waiting call made on the capture thread itself (from a listener)
  // runs inline; Id answers while another thread waits on the source.
  auto capturer = collection->Capturer();
  RecordingListener host;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> in_listener{false};
  std::string title_inside;
  // The hook runs inside a delivery on the capture thread, and blocks there until released, so the
  // test thread can query the source meanwhile.
  host.set_hook([&] {
    title_inside = window->Title();
    in_listener = true;
    released.wait();
  });
  capturer->SetListener(&host);
  collection->Select(window.get());
  std::thread blocked([&] { window->Capture(); });
  ASSERT_TRUE(WaitFor([&] { return in_listener.load(); }));
  EXPECT_EQ(window->Id(), static_cast<std::int64_t>(w));
  EXPECT_EQ(window->Type(), DesktopCapturerSource::Window);
  release.set_value();
  blocked.join();
  EXPECT_EQ(title_inside, "w");
  capturer->SetListener(nullptr);

  // Start then a waiting call: Start has run first. Releasing the last
  // reference returns once the source (and its thumbnail window) is gone.
  window->SetFrameRate(1);
  window->Start();
  window->Title();
  EXPECT_EQ(host.count(), 1u);  // no further delivery: the listener is gone
  collection->Refresh();
  win::DestroyWindow(w);
  windows_.clear();
  // The window source is dropped, leaving the two screens.
  collection->Refresh();
  // Moves the selection off the window source so the test's reference is the last one.
  collection->Select(collection->Get(0).get());
  EXPECT_EQ(collection->Count(), 2u);
  const std::size_t before = win::GdiObjectCount();
  window = nullptr;
  // Releasing it deletes the source on the capture thread and returns after, so no GDI object is
  // left.
  EXPECT_EQ(win::GdiObjectCount(), before);
}

// Run under the tsan preset: host threads drive one source while it
// captures back to back and the host listener is swapped.
TEST_F(Collection, ProxyCallsFromSeveralThreadsAndListenerSwapsAgainstDelivery) {
  auto collection = DesktopCapturerCollection::Make();
  auto source = collection->Get(0);
  collection->Select(source.get());
  auto capturer = collection->Capturer();
  source->SetFrameRate(2000);
  source->Start();
  RecordingListener listeners[2];
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // Three threads loop Show, SetFrameRate, Title and Hide on one source while the first also
    // captures.
    threads.emplace_back([&, t] {
      ref_ptr<RecordingRender> render(new RecordingRender);
      for (int i = 0; !stop; ++i) {
        source->Show(render.get());
        source->SetFrameRate(1000 + i % 2000);
        if (t == 0) source->Capture();
        EXPECT_STREQ(source->Title(), "screen 0");
        source->Hide(render.get());
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // At least 200 swaps, continuing up to 5 seconds until some listener has had a delivery.
  for (int i = 0; i < 200 || (listeners[0].count() + listeners[1].count() == 0 &&
                              std::chrono::steady_clock::now() < deadline);
       ++i) {
    RecordingListener& current = listeners[i % 2];
    capturer->SetListener(&current);
    capturer->SetListener(nullptr);
    // After SetListener returns the old listener gets nothing more.
    const std::size_t seen = current.count();
    capturer->SetListener(&listeners[(i + 1) % 2]);
    EXPECT_EQ(current.count(), seen);
  }
  stop = true;
  for (auto& t : threads) t.join();
  capturer->SetListener(nullptr);
  source->Stop();
  source->Title();
  EXPECT_GT(listeners[0].count() + listeners[1].count(), 0u);
}

}  // namespace
}  // namespace velto::testing
