// Shared state of the window facility; private to platform/windows.
#pragma once

#include "platform/windows/types.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelora::win::detail {

struct ThreadQueue;

// A message sent from another thread, waiting for its result.
struct SentItem {
  MSG msg;
  LRESULT result = 0;
  bool done = false;  // guarded by the sender's queue mutex
  std::shared_ptr<ThreadQueue> sender;
};

struct ThreadQueue {
  DWORD tid = 0;
  std::mutex m;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentItem>> sent;
  bool quit = false;
  int quit_code = 0;
  bool paint_hint = false;
  bool dead = false;  // the owning thread has ended
  std::array<bool, 256> keys_down{};  // read only by the owning thread
};

// Two pseudo windows at the roots of the two trees.
inline constexpr HWND kDesktop = 0x10010;
inline constexpr HWND kMessageRoot = 0x10014;

struct Window {
  HWND handle = 0;
  DWORD tid = 0;
  std::shared_ptr<ThreadQueue> queue;
  std::u16string class_name;
  WNDPROC proc = nullptr;
  std::u16string name;
  LONG style = 0;
  DWORD ex_style = 0;
  HWND parent = kDesktop;  // for a child, the parent; otherwise a root
  HWND owner = 0;
  RECT rect;  // relative to the parent's client area (screen for roots)
  std::vector<HWND> children;  // local children, top of the z-order first
  LONG_PTR user_data = 0;
  bool invalid = false;
  bool erase = false;
  bool destroying = false;
  // Capture and thumbnails (display.h): pixels, display affinity, placement.
  std::vector<std::uint32_t> content;
  LONG content_width = 0;
  LONG content_height = 0;
  DWORD display_affinity = 0;
  bool minimized = false;
  UINT placement_flags = 0;
  std::optional<RECT> normal_rect;
};

// A root that is not a child window: what capture and enumeration see.
inline bool is_top_level(const Window& w) {
  return w.parent == kDesktop && (w.style & WS_CHILD) == 0;
}

// A window as published to other processes (and as read back).
struct Record {
  HWND handle = 0;
  HWND parent = 0;
  HWND owner = 0;
  DWORD pid = 0;
  DWORD tid = 0;
  LONG style = 0;
  DWORD ex_style = 0;
  RECT rect;
  std::u16string class_name;
  std::u16string name;
};

struct State {
  std::mutex m;
  std::unordered_map<HWND, Window> windows;
  std::vector<HWND> roots;  // local top-level and message-only windows, z-order
  std::unordered_map<std::u16string, WNDCLASSEXW> classes;  // key: folded name
  std::unordered_map<std::u16string, UINT> registered_messages;
  HWND focus = 0;
  HWND active = 0;
  RECT monitor{0, 0, 1920, 1080};
  std::uint32_t next_seq = 1;
};

State& state();
// Calls the window's procedure on this thread (0 for a window that is gone).
LRESULT call_window(HWND h, UINT msg, WPARAM wp, LPARAM lp);
bool visible_locked(State& s, HWND h);
std::shared_ptr<ThreadQueue> current_queue();
DWORD current_tid();
bool is_local_handle(HWND h);

// Writes this process's windows where other processes read them (no-op
// without PELORA_PLATFORM_ROOT). Called with the state lock held.
void publish_locked(State& s);
// Windows of other live processes.
std::vector<Record> foreign_records();
std::optional<Record> foreign_record(HWND h);

}  // namespace pelora::win::detail
