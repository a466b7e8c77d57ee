/*
 * Tests that ExcludeWindow sets every listed window to WDA_EXCLUDEFROMCAPTURE only while at least
 * one Enable(true) is outstanding. On the last Enable(false), on Remove and on destruction it puts
 * back the affinity each window had before. Enables are counted, Add while active applies at once,
 * and a repeated Apply keeps the first saved value.
 */
#include "top/win/desktop_capturer/src/exclude_window.h"

#include "capture_fixture.h"

namespace velto::testing {
namespace {

class ExcludeWindowTest : public CaptureTest {};

TEST_F(ExcludeWindowTest, WindowsAreHiddenExactlyWhileSomeCaptureIsActive) {
  const win::HWND plain = Window(u"plain", {0, 0, 10, 10}, 0);
  const win::HWND monitor = Window(u"monitor", {0, 0, 10, 10}, 0);
  const win::HWND excluded = Window(u"excluded", {0, 0, 10, 10}, 0);
  win::SetWindowDisplayAffinity(monitor, win::WDA_MONITOR);
  win::SetWindowDisplayAffinity(excluded, win::WDA_EXCLUDEFROMCAPTURE);
  auto record = std::make_unique<ExcludeWindow>();
  win::HWND list[] = {plain, monitor, excluded};
  record->Add(list, 3);
  EXPECT_EQ(Affinity(plain), win::WDA_NONE);  // nothing runs yet

  // Two enables make a count of two, so the first Enable(false) below must leave every window
  // hidden.
  record->Enable(true);
  record->Enable(true);
  for (auto h : list) EXPECT_EQ(Affinity(h), win::WDA_EXCLUDEFROMCAPTURE);
  record->Enable(false);
  EXPECT_EQ(Affinity(plain), win::WDA_EXCLUDEFROMCAPTURE);  // one capture is still active
  record->Enable(false);
  EXPECT_EQ(Affinity(plain), win::WDA_NONE);
  EXPECT_EQ(Affinity(monitor), win::WDA_MONITOR);
  EXPECT_EQ(Affinity(excluded), win::WDA_EXCLUDEFROMCAPTURE);  // it had that before

  // Adding while active applies at once; removing restores at once; the
  // destruction of the record restores what is left.
  record->Enable(true);
  const win::HWND late = Window(u"late", {0, 0, 10, 10}, 0);
  record->Add(&late, 1);
  EXPECT_EQ(Affinity(late), win::WDA_EXCLUDEFROMCAPTURE);
  record->Remove(&plain, 1);
  EXPECT_EQ(Affinity(plain), win::WDA_NONE);
  EXPECT_FALSE(record->IsListed(plain));
  const win::HWND never = Window(u"never", {0, 0, 10, 10}, 0);
  // Removing a window that was never added must not touch it: it keeps WDA_NONE instead of getting
  // a saved value that never existed.
  record->Remove(&never, 1);
  EXPECT_EQ(Affinity(never), win::WDA_NONE);
  // The record is destroyed with one Enable still outstanding; monitor must come back to
  // WDA_MONITOR, not WDA_NONE.
  record.reset();
  EXPECT_EQ(Affinity(late), win::WDA_NONE);
  EXPECT_EQ(Affinity(monitor), win::WDA_MONITOR);
}

TEST_F(ExcludeWindowTest, ASecondApplyKeepsTheFirstRestoreRecordAndNullArraysDoNothing) {
  const win::HWND w = Window(u"w", {0, 0, 10, 10}, 0);
  ExcludeWindow record;
  // A null array with a non-zero count must be ignored rather than read.
  record.Add(nullptr, 5);
  record.Remove(nullptr, 5);
  record.Apply(w);
  EXPECT_EQ(Affinity(w), win::WDA_EXCLUDEFROMCAPTURE);
  record.Apply(w);  // would otherwise save WDA_EXCLUDEFROMCAPTURE as the old value
  // Add then Remove restores the value saved by the first Apply, WDA_NONE, which shows the second
  // Apply did not overwrite it.
  record.Add(&w, 1);
  record.Remove(&w, 1);
  EXPECT_EQ(Affinity(w), win::WDA_NONE);
}

}  // namespace
}  // namespace velto::testing
