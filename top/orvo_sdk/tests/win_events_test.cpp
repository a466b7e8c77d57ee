#include "top/orvo_sdk/src/win_events.h"

#include "platform/windows/windows.h"
#include "top/orvo_sdk/src/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace velto {
namespace {

namespace win = pelora::win;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the test thread's windows saw: 'T' per task, 'O' per other message.
thread_local std::string t_trace;

win::LRESULT OtherProc(win::HWND h, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  if (msg == win::WM_USER + 7) {
    t_trace += 'O';
    // Keeps one other message waiting, as a busy host would have.
    if (wp == 1) win::PostMessageW(h, msg, 1, 0);
  }
  return win::DefWindowProcW(h, msg, wp, lp);
}

class WinEventsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    orvo_sdk::RunLoop::Instance().Clear();
    orvo_sdk::RunLoop::Instance().SetEvent(nullptr);
  }
};

TEST_F(WinEventsTest, LongBurstsRunInSlicesWithTheHostsMessagesBetween) {
  ref_ptr<BaseSDKEvent> event = OrvoSDKEvent::Default();
  auto& loop = orvo_sdk::RunLoop::Instance();
  loop.SetEvent(event.get());
  static const bool registered = [] {
    win::RegisterClassExW(win::WNDCLASSEXW{0, OtherProc, u"other_host_window"});
    return true;
  }();
  (void)registered;
  const win::HWND other = win::CreateWindowExW(0, u"other_host_window", u"", 0, 0, 0, 1, 1, 0);
  t_trace.clear();

  constexpr int kTasks = 1000;
  int done = 0;
  for (int i = 0; i < kTasks; ++i)
    loop.Post([&] {
      // Busy for 1 ms, so that slices are counted in tasks, not in sleeps.
      const auto until = Clock::now() + 1ms;
      while (Clock::now() < until) {
      }
      t_trace += 'T';
      ++done;
    });
  win::PostMessageW(other, win::WM_USER + 7, 1, 0);

  const auto start = Clock::now();
  const auto deadline = start + 10s;
  win::MSG msg;
  while (done < kTasks && Clock::now() < deadline && win::GetMessageW(msg, 0, 0, 0))
    win::DispatchMessageW(msg);
  ASSERT_EQ(done, kTasks);
  const auto elapsed = Clock::now() - start;
  win::DestroyWindow(other);

  int slices = 0;
  for (std::size_t i = 0; i < t_trace.size(); ++i)
    if (t_trace[i] == 'T' && (i == 0 || t_trace[i - 1] == 'O')) ++slices;
  // At least a second of work in slices of about 100 ms. A loaded machine
  // stretches the tasks, so the upper bound follows the time the drain took.
  EXPECT_GE(slices, 9);
  EXPECT_LE(slices, elapsed / 90ms + 1);
  EXPECT_TRUE(loop.IsEmpty());
}

TEST_F(WinEventsTest, AWakeUpWithNothingQueuedReturnsAtOnce) {
  ref_ptr<BaseSDKEvent> event = OrvoSDKEvent::Default();
  auto* events = static_cast<WinEvents*>(event.get());
  // A handler that waited for work would take a slice (100 ms) every round;
  // a loaded machine holds up one round now and then, so the quickest of a
  // few rounds is what shows that it returns at once.
  Clock::duration quickest = Clock::duration::max();
  for (int round = 0; round < 5; ++round) {
    win::PostMessageW(events->window(), WinEvents::kWakeUpMessage, 0, 0);
    win::MSG msg;
    ASSERT_TRUE(win::PeekMessageW(msg, 0, 0, 0, win::PM_REMOVE));
    const auto start = Clock::now();
    win::DispatchMessageW(msg);
    quickest = std::min(quickest, Clock::now() - start);
    EXPECT_FALSE(win::PeekMessageW(msg, 0, 0, 0, win::PM_REMOVE));  // nothing reposted
  }
  EXPECT_LT(quickest, 50ms);
}

TEST_F(WinEventsTest, EachThreadGetsItsOwnHiddenWindowOfTheOneClass) {
  ref_ptr<BaseSDKEvent> here = OrvoSDKEvent::Default();
  const win::HWND mine = static_cast<WinEvents*>(here.get())->window();
  win::HWND theirs = 0;
  win::DWORD their_thread = 0;
  std::thread([&] {
    ref_ptr<BaseSDKEvent> there = OrvoSDKEvent::Default();
    theirs = static_cast<WinEvents*>(there.get())->window();
    their_thread = win::GetWindowThreadProcessId(theirs, nullptr);
    EXPECT_EQ(their_thread, win::GetCurrentThreadId());
  }).join();
  ASSERT_NE(mine, 0u);
  ASSERT_NE(theirs, 0u);
  EXPECT_NE(mine, theirs);
  EXPECT_FALSE(win::IsWindow(theirs));  // destroyed with its event
  std::string class_name;
  win::GetClassNameA(mine, class_name, 64);
  EXPECT_EQ(class_name, "velto_events_class_name");
  EXPECT_FALSE(win::IsWindowVisible(mine));
}

}  // namespace
}  // namespace velto
