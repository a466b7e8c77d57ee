/*
 * Keeps host windows out of screen capture with WDA_EXCLUDEFROMCAPTURE. `listed_` holds the
 * windows asked for, and `applied_` holds each window the affinity was applied to, together with
 * what to put back later. Enable counts active captures. Add applies new windows at once while the
 * count is positive, and Remove restores a window immediately. A window reaches `applied_` at most
 * once, so a second apply cannot overwrite the saved affinity. All members take `mutex_`.
 */
#include "top/win/desktop_capturer/src/exclude_window.h"

#include "platform/windows/display.h"

namespace velto {

namespace win = pelora::win;

ExcludeWindow::~ExcludeWindow() {
  std::lock_guard lock(mutex_);
  // Runs even if Enable's count is still positive, so every window this object changed gets its
  // old affinity back.
  for (const auto& [window, restore] : applied_) RestoreOne(restore);
  applied_.clear();
}

void ExcludeWindow::Enable(bool on) {
  std::lock_guard lock(mutex_);
  const bool was_active = enable_count_ > 0;
  // Off calls that have no matching on push the count below zero: from -1, one on only reaches 0
  // and applies nothing.
  enable_count_ += on ? 1 : -1;
  const bool active = enable_count_ > 0;
  if (active == was_active) return;
  if (active) {
    for (win::HWND window : listed_) ApplyLocked(window);
  } else {
    // Clears windows applied through Apply as well, even those not listed.
    for (const auto& [window, restore] : applied_) RestoreOne(restore);
    applied_.clear();
  }
}

void ExcludeWindow::Add(const win::HWND* windows, std::uint32_t count) {
  if (windows == nullptr) return;
  std::lock_guard lock(mutex_);
  for (std::uint32_t i = 0; i < count; ++i) {
    listed_.insert(windows[i]);
    if (enable_count_ > 0) ApplyLocked(windows[i]);
  }
}

void ExcludeWindow::Remove(const win::HWND* windows, std::uint32_t count) {
  if (windows == nullptr) return;
  std::lock_guard lock(mutex_);
  for (std::uint32_t i = 0; i < count; ++i) {
    listed_.erase(windows[i]);
    auto it = applied_.find(windows[i]);
    if (it == applied_.end()) continue;
    RestoreOne(it->second);
    applied_.erase(it);
  }
}

void ExcludeWindow::Apply(win::HWND window) {
  std::lock_guard lock(mutex_);
  ApplyLocked(window);
}

bool ExcludeWindow::IsListed(win::HWND window) {
  std::lock_guard lock(mutex_);
  return listed_.contains(window);
}

void ExcludeWindow::ApplyLocked(win::HWND window) {
  // An already-applied window keeps its first Restore, which holds the affinity from before
  // exclusion.
  if (applied_.contains(window)) return;
  Restore restore{window, 0};
  if (window != 0) {
    win::GetWindowDisplayAffinity(window, &restore.affinity);
    if (restore.affinity == win::WDA_EXCLUDEFROMCAPTURE) {
      // Already excluded before this object touched it: restoring is skipped so the exclusion is
      // left in place.
      restore.window = 0;
    } else {
      win::SetWindowDisplayAffinity(window, win::WDA_EXCLUDEFROMCAPTURE);
    }
  }
  applied_.emplace(window, restore);
}

void ExcludeWindow::RestoreOne(const Restore& restore) {
  if (restore.window != 0) win::SetWindowDisplayAffinity(restore.window, restore.affinity);
}

}  // namespace velto
