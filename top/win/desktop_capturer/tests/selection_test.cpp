// Selecting sources while frames are delivered. Run under the tsan preset
// too: host threads select while the capture thread delivers.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "capture_fixture.h"
#include "orvo_sdk/desktop_capturer.h"

namespace velto::testing {
namespace {

using webrtc::DesktopSize;
using webrtc::test::ScriptCapture;
using webrtc::test::ScriptedCapture;

class Selection : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    win::SetMonitors({{{0, 0, 640, 360}, {}}, {{640, 0, 1280, 360}, {}}});
  }

  // Runs `work` on its own thread; a hang fails the test and ends the run,
  // since the stuck threads cannot be taken back.
  static void WithinDeadline(std::function<void()> work) {
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fputs("selection did not return: deadlock\n", stderr);
      std::abort();
    }
    done.get();
  }
};

TEST_F(Selection, AListenerAskingForTheSelectedSourceDoesNotBlockASelect) {
  auto collection = DesktopCapturerCollection::Make();
  ASSERT_TRUE(collection);
  auto first = collection->Get(0), second = collection->Get(1);
  RecordingListener host;
  std::atomic<int> asked{0};
  host.set_hook([&] {
    if (collection->SelectedSource()) ++asked;
  });
  collection->Capturer()->SetListener(&host);
  collection->Select(first.get());
  for (auto& s : {first, second}) {
    s->SetFrameRate(200);
    s->Start();
  }
  WithinDeadline([&] {
    // Two threads re-select while both sources deliver every 5 ms.
    std::thread other([&] {
      for (int i = 0; i < 40; ++i) collection->Select((i % 2 ? first : second).get());
    });
    for (int i = 0; i < 40 || (asked.load() == 0 && i < 2000); ++i)
      collection->Select((i % 2 ? second : first).get());
    other.join();
  });
  EXPECT_GT(asked.load(), 0);
  for (auto& s : {first, second}) s->Stop();
  first->Title();
  second->Title();

  // Whatever order the selections met in, only the selected source is
  // attached: frames of the other reach nobody.
  collection->Select(second.get());
  host.clear();
  ScriptedCapture narrow, wide;
  narrow.size = DesktopSize(32, 16);
  wide.size = DesktopSize(48, 16);
  ScriptCapture(0, narrow);
  ScriptCapture(1, wide);
  first->Capture();
  second->Capture();
  ASSERT_EQ(host.count(), 1u);
  EXPECT_EQ(host.last().frame->Width(), 48);
  EXPECT_EQ(collection->SelectedSource().get(), second.get());
  collection->Capturer()->SetListener(nullptr);
}

}  // namespace
}  // namespace velto::testing
