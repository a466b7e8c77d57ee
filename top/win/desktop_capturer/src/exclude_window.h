// The host windows that must not appear in screen captures of one
// collection: each carries WDA_EXCLUDEFROMCAPTURE exactly while at least
// one screen capture of the collection is active, and gets its previous
// affinity back afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "platform/windows/types.h"

namespace velto {

class ExcludeWindow {
 public:
  ExcludeWindow() = default;
  // Restores every window it has set.
  ~ExcludeWindow();
  ExcludeWindow(const ExcludeWindow&) = delete;
  ExcludeWindow& operator=(const ExcludeWindow&) = delete;

  // Counted: the first on applies every listed window, the last off
  // restores them.
  void Enable(bool on);
  // A null array does nothing.
  void Add(const pelora::win::HWND* windows, std::uint32_t count);
  void Remove(const pelora::win::HWND* windows, std::uint32_t count);
  void Apply(pelora::win::HWND window);
  bool IsListed(pelora::win::HWND window);

 private:
  struct Restore {
    pelora::win::HWND window = 0;  // 0: nothing to restore
    pelora::win::DWORD affinity = 0;
  };
  void ApplyLocked(pelora::win::HWND window);
  static void RestoreOne(const Restore& restore);

  std::mutex mutex_;
  int enable_count_ = 0;
  std::set<pelora::win::HWND> listed_;
  std::map<pelora::win::HWND, Restore> applied_;
};

}  // namespace velto
