// Window classes, the window tree, geometry, visibility and focus.
#include "platform/windows/windows.h"

#include "platform/windows/system.h"

#include "platform/windows/wide_text.h"
#include "platform/windows/window_state.h"

#include <algorithm>
#include <unistd.h>

namespace pelora::win {
namespace detail {

State& state() {
  // Never destroyed: window procedures may still run during static teardown.
  static State* s = new State;
  return *s;
}

// Handles carry the creating process id above bit 24. For pid 1234, the first window is (1234 <<
// 24) | 1, so the high bits alone decide whether a handle belongs to this process.
bool is_local_handle(HWND h) { return (h >> 24) == static_cast<HWND>(getpid()); }

namespace {

// Only ASCII A to Z are lowered, so "MyClass" and "MYCLASS" match, while non-ASCII letters must
// match exactly.
std::u16string fold(const std::u16string& name) {
  std::u16string out = name;
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

bool is_root(HWND h) { return h == 0 || h == kDesktop || h == kMessageRoot; }

// A window seen from this process: one of ours, or one another process published.
struct View : Record {
  bool local = false;
};

// Local windows are looked up first. A root, or a handle with this process's id that is missing
// from the map, is gone, so only other handles go to the published records of other processes.
std::optional<View> view_locked(State& s, HWND h) {
  View v;
  if (auto it = s.windows.find(h); it != s.windows.end()) {
    const Window& w = it->second;
    static_cast<Record&>(v) = Record{w.handle, w.parent, w.owner, static_cast<DWORD>(getpid()),
                                     w.tid, w.style, w.ex_style, w.rect, w.class_name, w.name};
    v.local = true;
    return v;
  }
  if (is_root(h) || is_local_handle(h)) return std::nullopt;
  auto r = foreign_record(h);
  if (!r) return std::nullopt;
  static_cast<Record&>(v) = std::move(*r);
  return v;
}

// For WS_OVERLAPPEDWINDOW the caption gives {3,26,3,3} and the thick frame adds 5 on each side,
// for {8,31,8,8}. A style without both caption bits and without WS_THICKFRAME has no frame.
RECT frame_of(LONG style) {
  RECT f;
  if ((style & WS_CAPTION) == WS_CAPTION) f = RECT{3, 26, 3, 3};
  if (style & WS_THICKFRAME) f = RECT{f.left + 5, f.top + 5, f.right + 5, f.bottom + 5};
  return f;
}

// A WS_CHILD window whose parent is a root pseudo window is treated as a root, so its rect is
// taken as screen coordinates.
bool is_child_view(const View& v) { return (v.style & WS_CHILD) != 0 && !is_root(v.parent); }

// Screen position of the top-left corner of the window's client area.
std::optional<POINT> client_origin_locked(State& s, HWND h, int depth = 0) {
  auto v = view_locked(s, h);
  if (!v || depth > 64) return std::nullopt;
  POINT base;
  if (is_child_view(*v)) {
    auto p = client_origin_locked(s, v->parent, depth + 1);
    if (!p) return std::nullopt;
    base = *p;
  }
  const RECT f = frame_of(v->style);
  return POINT{base.x + v->rect.left + f.left, base.y + v->rect.top + f.top};
}

// Only a child's rect is offset, by its parent's client origin. The frame is not added here,
// because the window rect includes it.
std::optional<RECT> screen_rect_locked(State& s, HWND h) {
  auto v = view_locked(s, h);
  if (!v) return std::nullopt;
  POINT base;
  if (is_child_view(*v)) {
    auto p = client_origin_locked(s, v->parent);
    if (!p) return std::nullopt;
    base = *p;
  }
  return RECT{base.x + v->rect.left, base.y + v->rect.top, base.x + v->rect.right,
              base.y + v->rect.bottom};
}

// Children of a window, top of the z-order first: ours, then other processes'.
std::vector<HWND> children_locked(State& s, HWND h, const std::vector<Record>& foreign) {
  std::vector<HWND> out;
  if (auto it = s.windows.find(h); it != s.windows.end()) out = it->second.children;
  // Our windows parented into another process's window sit among the roots.
  for (HWND r : s.roots) {
    const Window& w = s.windows.at(r);
    if ((w.style & WS_CHILD) && w.parent == h) out.push_back(r);
  }
  for (const auto& r : foreign)
    if (r.parent == h && (r.style & WS_CHILD)) out.push_back(r.handle);
  return out;
}

// The order is depth-first, each parent before its children. The depth cap bounds the walk if the
// published records form a cycle.
void descendants_locked(State& s, HWND h, const std::vector<Record>& foreign,
                        std::vector<HWND>& out, int depth = 0) {
  if (depth > 64) return;
  for (HWND c : children_locked(s, h, foreign)) {
    out.push_back(c);
    descendants_locked(s, c, foreign, out, depth + 1);
  }
}

// The z-order list a window lives in: its parent's children when the parent
// is ours, otherwise the process's roots.
std::vector<HWND>* sibling_list_locked(State& s, const Window& w) {
  if ((w.style & WS_CHILD) && !is_root(w.parent)) {
    auto it = s.windows.find(w.parent);
    if (it != s.windows.end()) return &it->second.children;
  }
  return &s.roots;
}

void unlink_locked(State& s, Window& w) {
  if (auto* list = sibling_list_locked(s, w)) std::erase(*list, w.handle);
}

// Linking a window puts it at the front of its list, which is the top of the z-order.
void link_top_locked(State& s, Window& w) {
  if (auto* list = sibling_list_locked(s, w)) list->insert(list->begin(), w.handle);
}

// The owning thread's queue gets paint_hint and a wake-up. The queue mutex is taken while the
// state mutex is held, which fixes the lock order as state first, queue second. Only local
// children are reached.
void invalidate_tree_locked(State& s, HWND h) {
  auto it = s.windows.find(h);
  if (it == s.windows.end()) return;
  it->second.invalid = true;
  it->second.erase = true;
  {
    std::lock_guard lock(it->second.queue->m);
    it->second.queue->paint_hint = true;
    it->second.queue->cv.notify_all();
  }
  for (HWND c : it->second.children) invalidate_tree_locked(s, c);
}

// Mutating calls treat a window whose procedure is null as absent.
Window* own_window_locked(State& s, HWND h) {
  auto it = s.windows.find(h);
  if (it == s.windows.end() || it->second.proc == nullptr) return nullptr;
  return &it->second;
}

// The client width goes in the low 16 bits and the height in the high 16 bits. A client of 784 by
// 561 packs to (561 << 16) | 784.
LRESULT make_size_lparam(const RECT& client) {
  return static_cast<LRESULT>((static_cast<std::uint32_t>(client.bottom) << 16) |
                              (static_cast<std::uint32_t>(client.right) & 0xFFFF));
}

// The frame is taken off and the result clamped at zero. An 800 by 600 overlapped window has a
// client of 784 by 561; one smaller than its frame has 0 by 0.
RECT client_of(const Window& w) {
  const RECT f = frame_of(w.style);
  return RECT{0, 0, std::max(0, w.rect.right - w.rect.left - f.left - f.right),
              std::max(0, w.rect.bottom - w.rect.top - f.top - f.bottom)};
}

// The steps run in this order: mark the window as destroying and hidden, destroy the windows it
// owns, send WM_DESTROY, destroy the children, send WM_NCDESTROY, then unlink and erase. The state
// lock is dropped around every procedure call so procedures can call back in. The destroying flag
// makes a nested DestroyWindow on the same window return FALSE.
void destroy_tree(HWND h) {
  auto& s = state();
  std::vector<HWND> owned;
  std::vector<HWND> children;
  {
    std::lock_guard lock(s.m);
    Window* w = own_window_locked(s, h);
    if (w == nullptr) return;
    w->destroying = true;
    w->style &= ~WS_VISIBLE;
    for (auto& [oh, ow] : s.windows)
      if (ow.owner == h && !ow.destroying) owned.push_back(oh);
  }
  // Owned windows go through DestroyWindow, which refuses windows that belong to another thread.
  for (HWND o : owned) DestroyWindow(o);
  call_window(h, WM_DESTROY, 0, 0);
  {
    std::lock_guard lock(s.m);
    if (Window* w = own_window_locked(s, h)) children = w->children;
  }
  // The children list is copied after WM_DESTROY, so a child created or destroyed by that handler
  // is reflected. Children skip DestroyWindow's thread check and its publish.
  for (HWND c : children) destroy_tree(c);
  call_window(h, WM_NCDESTROY, 0, 0);
  std::lock_guard lock(s.m);
  auto it = s.windows.find(h);
  // A procedure can have removed the entry during WM_NCDESTROY.
  if (it == s.windows.end()) return;
  unlink_locked(s, it->second);
  if (s.focus == h) s.focus = 0;
  if (s.active == h) s.active = 0;
  // What was posted to the window goes with it, as the system flushes a
  // destroyed window's messages; those posted to the thread stay.
  if (const auto& q = it->second.queue) {
    std::lock_guard qlock(q->m);
    std::erase_if(q->posted, [h](const MSG& m) { return m.hwnd == h; });
  }
  s.windows.erase(it);
}

}  // namespace

// Visibility walks up at most 64 levels and needs WS_VISIBLE at every one. A chain that ends at
// kMessageRoot, at 0 or at a missing window is invisible; only one that reaches kDesktop is
// visible.
bool visible_locked(State& s, HWND h) {
  for (int depth = 0; depth < 64; ++depth) {
    if (h == kDesktop) return true;
    if (h == 0 || h == kMessageRoot) return false;
    auto v = view_locked(s, h);
    if (!v || !(v->style & WS_VISIBLE)) return false;
    if (!is_child_view(*v)) return v->parent != kMessageRoot;
    h = v->parent;
  }
  return false;
}

// The procedure runs only on the window's thread; from any other thread this returns 0 without
// calling it. It is called after the state lock is released, so it may call back into these
// functions.
LRESULT call_window(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc = nullptr;
  {
    auto& s = state();
    std::lock_guard lock(s.m);
    auto it = s.windows.find(h);
    if (it == s.windows.end() || it->second.tid != current_tid()) return 0;
    proc = it->second.proc;
  }
  return proc == nullptr ? 0 : proc(h, msg, wp, lp);
}

}  // namespace detail

using namespace detail;

// A folded name that already exists gives 0. The atom is 0xC000 plus the class count after the
// insert, so the first class gets 0xC001.
ATOM RegisterClassExW(const WNDCLASSEXW& wc) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto [it, inserted] = s.classes.emplace(fold(wc.lpszClassName), wc);
  if (!inserted) return 0;
  return static_cast<ATOM>(0xC000 + s.classes.size());
}

BOOL UnregisterClassA(const char* class_name, HINSTANCE instance) {
  if (class_name == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  const std::u16string key = fold(Utf8ToUtf16Lossy(class_name));
  auto& s = state();
  std::lock_guard lock(s.m);
  auto it = s.classes.find(key);
  // The class can be removed only if hInstance matches. Any window of the class, including one
  // being destroyed, keeps it registered.
  if (it == s.classes.end() || it->second.hInstance != instance) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (const auto& [h, w] : s.windows) {
    if (fold(w.class_name) == key) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  }
  s.classes.erase(it);
  return TRUE;
}

BOOL GetClassInfoExW(const std::u16string& class_name, WNDCLASSEXW& wc) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto it = s.classes.find(fold(class_name));
  if (it == s.classes.end()) return FALSE;
  wc = it->second;
  return TRUE;
}

// The window is stored, linked on top and published before WM_NCCREATE, so its procedure can
// already use the handle. cs is filled under the lock and passed by address to both creation
// messages. With CW_USEDEFAULT a top-level window gets {60,60,860,660} and a child gets {0,0,0,0}.
HWND CreateWindowExW(DWORD ex_style, const std::u16string& class_name,
                     const std::u16string& window_name, LONG style, int x, int y, int width,
                     int height, HWND parent, void* param) {
  auto& s = state();
  CREATESTRUCTW cs;
  HWND h = 0;
  {
    std::lock_guard lock(s.m);
    auto cls = s.classes.find(fold(class_name));
    if (cls == s.classes.end()) return 0;
    Window w;
    // Only the low 24 bits of the sequence go into the handle.
    w.handle = (static_cast<HWND>(getpid()) << 24) | (s.next_seq++ & 0xFFFFFF);
    w.tid = current_tid();
    w.queue = current_queue();
    w.class_name = cls->second.lpszClassName;
    w.proc = cls->second.lpfnWndProc;
    w.name = window_name;
    w.style = style;
    w.ex_style = ex_style;
    if (parent == HWND_MESSAGE) {
      w.parent = kMessageRoot;
      w.style &= ~WS_CHILD;
    } else if (style & WS_CHILD) {
      // A child needs an existing parent, either ours or another process's.
      if (!view_locked(s, parent)) return 0;
      w.parent = parent;
    } else {
      w.parent = kDesktop;
      // A non-child window given a parent is owned by it only if that window exists. Its tree
      // parent stays kDesktop.
      w.owner = parent != 0 && view_locked(s, parent) ? parent : 0;
    }
    const bool child = (w.style & WS_CHILD) != 0;
    if (x == CW_USEDEFAULT) {
      x = child ? 0 : 60;
      y = child ? 0 : 60;
    }
    if (width == CW_USEDEFAULT) {
      width = child ? 0 : 800;
      height = child ? 0 : 600;
    }
    w.rect = RECT{x, y, x + width, y + height};
    h = w.handle;
    auto [it, ok] = s.windows.emplace(h, std::move(w));
    link_top_locked(s, it->second);
    if (it->second.style & WS_VISIBLE) invalidate_tree_locked(s, h);
    publish_locked(s);
    cs = CREATESTRUCTW{param, parent, height, width, y, x, style, window_name,
                       it->second.class_name, ex_style};
  }
  const auto lp = reinterpret_cast<LPARAM>(&cs);
  // The || short-circuits, so WM_CREATE is not sent when WM_NCCREATE returns 0.
  if (call_window(h, WM_NCCREATE, 0, lp) == 0 || call_window(h, WM_CREATE, 0, lp) == -1) {
    DestroyWindow(h);
    return 0;
  }
  RECT client;
  {
    std::lock_guard lock(s.m);
    Window* w = own_window_locked(s, h);
    if (w == nullptr) return 0;
    client = client_of(*w);
  }
  // The first WM_SIZE goes straight to the procedure. The result is 0 if the procedure destroyed
  // the window while handling it.
  call_window(h, WM_SIZE, SIZE_RESTORED, make_size_lparam(client));
  return IsWindow(h) ? h : 0;
}

BOOL DestroyWindow(HWND hwnd) {
  auto& s = state();
  {
    std::lock_guard lock(s.m);
    Window* w = own_window_locked(s, hwnd);
    // Only the owning thread may destroy a window.
    if (w == nullptr || w->tid != current_tid() || w->destroying) return FALSE;
  }
  // The tree is published once, after the whole of it is gone, not once for each window.
  destroy_tree(hwnd);
  std::lock_guard lock(s.m);
  publish_locked(s);
  return TRUE;
}

// A local window that is being destroyed still counts until destroy_tree erases it.
BOOL IsWindow(HWND hwnd) {
  auto& s = state();
  std::lock_guard lock(s.m);
  if (auto it = s.windows.find(hwnd); it != s.windows.end()) return TRUE;
  return view_locked(s, hwnd) ? TRUE : FALSE;
}

bool IsLocalWindow(HWND hwnd) {
  auto& s = state();
  std::lock_guard lock(s.m);
  return s.windows.contains(hwnd);
}

// WM_PAINT is validated through BeginPaint, which clears the invalid flag. WM_ERASEBKGND returns
// 1, so BeginPaint reports fErase as false.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  (void)wp;
  (void)lp;
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, ps);
      EndPaint(hwnd, ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      return 1;
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return proc == nullptr ? 0 : proc(hwnd, msg, wp, lp);
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* pid) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto v = view_locked(s, hwnd);
  if (!v) return 0;
  if (pid != nullptr) *pid = v->pid;
  return v->tid;
}

// Names are compared exactly, with no folding. A new name gets 0xC000 plus the count taken before
// it is added, so the first gets 0xC000, and a repeated name returns its existing value.
UINT RegisterWindowMessageW(const std::u16string& name) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto [it, inserted] = s.registered_messages.emplace(
      name, static_cast<UINT>(0xC000 + s.registered_messages.size()));
  return it->second;
}

// A parent of 0 maps to kDesktop and HWND_MESSAGE to kMessageRoot. The window moves to the top of
// the list chosen by its current style. The previous parent is returned, with 0 reported as
// kDesktop.
HWND SetParent(HWND child, HWND new_parent) {
  auto& s = state();
  HWND previous = 0;
  {
    std::lock_guard lock(s.m);
    Window* w = own_window_locked(s, child);
    if (w == nullptr) return 0;
    HWND target = new_parent == 0 ? kDesktop : new_parent == HWND_MESSAGE ? kMessageRoot
                                                                           : new_parent;
    if (!is_root(target) && !view_locked(s, target)) return 0;
    previous = w->parent;
    unlink_locked(s, *w);
    w->parent = target;
    link_top_locked(s, *w);
    if (w->style & WS_VISIBLE) invalidate_tree_locked(s, child);
    publish_locked(s);
  }
  return previous == 0 ? kDesktop : previous;
}

// A child reports its parent, or 0 when the parent is a root. Any other window reports its owner.
HWND GetParent(HWND hwnd) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto v = view_locked(s, hwnd);
  if (!v) return 0;
  if (v->style & WS_CHILD) return is_root(v->parent) ? 0 : v->parent;
  return v->owner;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto v = view_locked(s, hwnd);
  if (!v) return 0;
  if (flags == GA_PARENT) return v->parent;
  HWND h = hwnd;
  // The walk climbs through child windows only. If a parent along the way is no longer found, the
  // result is 0.
  for (int depth = 0; depth < 64 && v && is_child_view(*v); ++depth) {
    h = v->parent;
    v = view_locked(s, h);
  }
  return v ? h : 0;
}

// GW_HWNDNEXT for a root looks only at this process's roots, so another process's top-level window
// has no next sibling here.
HWND GetWindow(HWND hwnd, UINT cmd) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto v = view_locked(s, hwnd);
  if (!v) return 0;
  if (cmd == GW_OWNER) return v->owner;
  if (cmd == GW_CHILD) {
    auto children = children_locked(s, hwnd, foreign_records());
    return children.empty() ? 0 : children.front();
  }
  if (cmd == GW_HWNDNEXT) {
    std::vector<HWND> siblings;
    if (is_child_view(*v)) {
      siblings = children_locked(s, v->parent, foreign_records());
    } else {
      siblings = s.roots;
    }
    auto it = std::find(siblings.begin(), siblings.end(), hwnd);
    return it == siblings.end() || it + 1 == siblings.end() ? 0 : *(it + 1);
  }
  return 0;
}

HWND GetDesktopWindow() { return kDesktop; }

// The pointer-sized value is cut to 32 bits.
LONG GetWindowLongW(HWND hwnd, int index) {
  return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

// Style, extended style and parent can be read for any window that can be seen, including other
// processes'. The procedure and user data exist only for local windows.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto v = view_locked(s, hwnd);
  if (!v) return 0;
  switch (index) {
    case GWL_STYLE:
      return v->style;
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(v->ex_style);
    case GWL_HWNDPARENT: {
      // A child's parent, otherwise the owner; a parent that has gone
      // (another process destroyed it) no longer counts.
      HWND p = (v->style & WS_CHILD) ? v->parent : v->owner;
      if (p == kDesktop || p == kMessageRoot) return static_cast<LONG_PTR>(p);
      return p != 0 && view_locked(s, p) ? static_cast<LONG_PTR>(p) : 0;
    }
    default:
      break;
  }
  if (!v->local) return 0;
  const Window& w = s.windows.at(hwnd);
  if (index == GWL_WNDPROC) return reinterpret_cast<LONG_PTR>(w.proc);
  if (index == GWLP_USERDATA) return w.user_data;
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto& s = state();
  std::lock_guard lock(s.m);
  Window* w = own_window_locked(s, hwnd);
  if (w == nullptr) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWL_STYLE:
    {
      old = w->style;
      // The list is looked up under the old style. The style is put back briefly so that
      // unlink_locked takes the window out of the list it is really in.
      auto* before = sibling_list_locked(s, *w);
      w->style = static_cast<LONG>(value);
      if (sibling_list_locked(s, *w) != before) {
        // Gaining or losing WS_CHILD moves the window to another z-order list.
        w->style = static_cast<LONG>(old);
        unlink_locked(s, *w);
        w->style = static_cast<LONG>(value);
        link_top_locked(s, *w);
      }
      break;
    }
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w->ex_style);
      w->ex_style = static_cast<DWORD>(value);
      break;
    case GWL_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_USERDATA:
      old = w->user_data;
      w->user_data = value;
      break;
    default:
      return 0;
  }
  publish_locked(s);
  // The returned old value is 0 both for a failure and for a real previous value of 0.
  return old;
}

// The value goes through at full pointer width.
LONG_PTR SetWindowLongA(HWND hwnd, int index, LONG_PTR value) {
  return SetWindowLongPtrW(hwnd, index, value);
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  auto& s = state();
  bool sized = false;
  bool moved = false;
  RECT client;
  {
    std::lock_guard lock(s.m);
    Window* w = own_window_locked(s, hwnd);
    if (w == nullptr) return FALSE;
    // HWND_BOTTOM appends the window. Any other value inserts it just after insert_after, or at
    // the top when insert_after is not in the list. For example, [A,B,C] with C placed after A
    // becomes [A,C,B].
    if (!(flags & SWP_NOZORDER)) {
      if (auto* list = sibling_list_locked(s, *w)) {
        std::erase(*list, hwnd);
        if (insert_after == HWND_BOTTOM) {
          list->push_back(hwnd);
        } else {
          auto it = std::find(list->begin(), list->end(), insert_after);
          list->insert(it == list->end() ? list->begin() : it + 1, hwnd);
        }
      }
    }
    RECT r = w->rect;
    // Moving keeps the old size and resizing keeps the new top-left. With both flags set, the
    // rectangle is left unchanged.
    if (!(flags & SWP_NOMOVE)) r = RECT{x, y, x + r.right - r.left, y + r.bottom - r.top};
    if (!(flags & SWP_NOSIZE)) r.right = r.left + cx, r.bottom = r.top + cy;
    moved = r.left != w->rect.left || r.top != w->rect.top;
    sized = r.right - r.left != w->rect.right - w->rect.left ||
            r.bottom - r.top != w->rect.bottom - w->rect.top;
    w->rect = r;
    if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
    if ((moved || sized || (flags & SWP_SHOWWINDOW)) && !(flags & SWP_NOREDRAW) &&
        (w->style & WS_VISIBLE))
      invalidate_tree_locked(s, hwnd);
    client = client_of(*w);
    publish_locked(s);
  }
  // WM_SIZE and WM_MOVE are sent after the lock is released, and only when the size or position
  // actually changed.
  if (sized) SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, make_size_lparam(client));
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, 0);
  return TRUE;
}

// A false repaint adds SWP_NOREDRAW, so the move does not invalidate the window.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, 0, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// The return value is the previous visibility. WM_SHOWWINDOW is sent only on a change. Showing
// invalidates the window every time. It activates the window only for a non-child window at the
// desktop.
BOOL ShowWindow(HWND hwnd, int cmd) {
  auto& s = state();
  bool was_visible = false;
  bool activate = false;
  {
    std::lock_guard lock(s.m);
    Window* w = own_window_locked(s, hwnd);
    if (w == nullptr) return FALSE;
    was_visible = (w->style & WS_VISIBLE) != 0;
    if (cmd == SW_HIDE) {
      w->style &= ~WS_VISIBLE;
    } else {
      w->style |= WS_VISIBLE;
      invalidate_tree_locked(s, hwnd);
      // SW_SHOWNA shows without activating (and so sends nothing to other threads).
      activate = cmd != SW_SHOWNA && !(w->style & WS_CHILD) && w->parent == kDesktop;
    }
    publish_locked(s);
  }
  if (was_visible != (cmd != SW_HIDE)) SendMessageW(hwnd, WM_SHOWWINDOW, cmd != SW_HIDE, 0);
  if (activate) SetActiveWindow(hwnd);
  return was_visible ? TRUE : FALSE;
}

// The window is painted synchronously only when it is invalid, visible and owned by the calling
// thread; otherwise this returns TRUE without painting. Another process's window also gives TRUE.
BOOL UpdateWindow(HWND hwnd) {
  auto& s = state();
  {
    std::lock_guard lock(s.m);
    Window* w = own_window_locked(s, hwnd);
    if (w == nullptr) return view_locked(s, hwnd) ? TRUE : FALSE;
    if (!w->invalid || !visible_locked(s, hwnd) || w->tid != current_tid()) return TRUE;
  }
  call_window(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL IsWindowVisible(HWND hwnd) {
  auto& s = state();
  std::lock_guard lock(s.m);
  return visible_locked(s, hwnd) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto& s = state();
  bool was_disabled = false;
  {
    std::lock_guard lock(s.m);
    Window* w = own_window_locked(s, hwnd);
    if (w == nullptr) return FALSE;
    was_disabled = (w->style & WS_DISABLED) != 0;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
    }
    publish_locked(s);
  }
  if (was_disabled != !enable) SendMessageW(hwnd, WM_ENABLE, enable, 0);
  return was_disabled ? TRUE : FALSE;
}

// For a missing window GetWindowLongW gives 0, which reads as enabled, so the IsWindow test is
// what makes the result FALSE.
BOOL IsWindowEnabled(HWND hwnd) {
  return (GetWindowLongW(hwnd, GWL_STYLE) & WS_DISABLED) == 0 && IsWindow(hwnd) ? TRUE : FALSE;
}

// The rectangle is ignored and the whole window becomes invalid. erase only adds to a pending
// erase and never clears one.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
  auto& s = state();
  std::lock_guard lock(s.m);
  Window* w = own_window_locked(s, hwnd);
  if (w == nullptr) return FALSE;
  w->invalid = true;
  w->erase = w->erase || erase;
  std::lock_guard qlock(w->queue->m);
  w->queue->paint_hint = true;
  w->queue->cv.notify_all();
  return TRUE;
}

// One focus handle is kept for the whole process. Setting the window that already has focus sends
// nothing. Otherwise WM_KILLFOCUS goes to the old window before WM_SETFOCUS goes to the new one,
// both after the lock is released.
HWND SetFocus(HWND hwnd) {
  auto& s = state();
  HWND previous = 0;
  {
    std::lock_guard lock(s.m);
    if (hwnd != 0 && !view_locked(s, hwnd)) return 0;
    previous = s.focus;
    if (previous == hwnd) return previous;
    s.focus = hwnd;
  }
  if (previous != 0) SendMessageW(previous, WM_KILLFOCUS, hwnd, 0);
  if (hwnd != 0) SendMessageW(hwnd, WM_SETFOCUS, previous, 0);
  return previous;
}

HWND GetFocus() {
  auto& s = state();
  std::lock_guard lock(s.m);
  return s.focus;
}

// wParam is 0 for the window losing activation and 1 for the one gaining it. lParam names the
// other window.
HWND SetActiveWindow(HWND hwnd) {
  auto& s = state();
  HWND previous = 0;
  {
    std::lock_guard lock(s.m);
    if (hwnd != 0 && !view_locked(s, hwnd)) return 0;
    previous = s.active;
    s.active = hwnd;
  }
  if (previous != hwnd) {
    if (previous != 0) SendMessageW(previous, WM_ACTIVATE, 0, static_cast<LPARAM>(hwnd));
    if (hwnd != 0) SendMessageW(hwnd, WM_ACTIVATE, 1, static_cast<LPARAM>(previous));
  }
  return previous;
}

HWND GetActiveWindow() {
  auto& s = state();
  std::lock_guard lock(s.m);
  return s.active;
}

// Local top-level windows are searched first, in z-order, then other processes'. Class names match
// case-folded, titles exactly, and a null pointer matches anything.
HWND FindWindowW(const std::u16string* class_name, const std::u16string* window_name) {
  auto matches = [&](const std::u16string& cls, const std::u16string& name) {
    return (class_name == nullptr || fold(cls) == fold(*class_name)) &&
           (window_name == nullptr || name == *window_name);
  };
  auto& s = state();
  std::lock_guard lock(s.m);
  for (HWND h : s.roots) {
    const Window& w = s.windows.at(h);
    if (w.parent == kDesktop && !(w.style & WS_CHILD) && !w.destroying &&
        matches(w.class_name, w.name))
      return h;
  }
  for (const auto& r : foreign_records())
    if (r.parent == kDesktop && !(r.style & WS_CHILD) && matches(r.class_name, r.name))
      return r.handle;
  return 0;
}

HWND FindWindowExW(HWND parent, HWND child_after, const std::u16string* class_name,
                   const std::u16string* window_name) {
  auto& s = state();
  std::lock_guard lock(s.m);
  const HWND root = parent == HWND_MESSAGE ? kMessageRoot : parent == 0 ? kDesktop : parent;
  std::vector<HWND> candidates;
  if (is_root(root)) {
    for (HWND h : s.roots)
      if (s.windows.at(h).parent == root && !(s.windows.at(h).style & WS_CHILD))
        candidates.push_back(h);
  } else {
    candidates = children_locked(s, root, foreign_records());
  }
  auto it = candidates.begin();
  // If child_after is not among the candidates, the iterator stays at end and the search returns
  // 0.
  if (child_after != 0) {
    it = std::find(candidates.begin(), candidates.end(), child_after);
    if (it != candidates.end()) ++it;
  }
  for (; it != candidates.end(); ++it) {
    auto v = view_locked(s, *it);
    if (v && (class_name == nullptr || fold(v->class_name) == fold(*class_name)) &&
        (window_name == nullptr || v->name == *window_name))
      return *it;
  }
  return 0;
}

// The handles are collected under the lock and the callback runs after it is released, so the
// callback may create or destroy windows. Windows created meanwhile are not visited. The result is
// always TRUE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM data) {
  std::vector<HWND> all;
  {
    auto& s = state();
    std::lock_guard lock(s.m);
    descendants_locked(s, parent, foreign_records(), all);
  }
  for (HWND h : all)
    if (!proc(h, data)) break;
  return TRUE;
}

int GetClassNameW(HWND hwnd, std::u16string& out, int max_count) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto v = view_locked(s, hwnd);
  if (!v || max_count <= 0) return 0;
  // One slot is kept, as if for a terminator. With max_count 4, "Button" gives "But".
  out = v->class_name.substr(0, static_cast<std::size_t>(max_count - 1));
  return static_cast<int>(out.size());
}

int GetClassNameA(HWND hwnd, std::string& out, int max_count) {
  std::u16string wide;
  if (GetClassNameW(hwnd, wide, max_count) == 0) return 0;
  // The second cut counts UTF-8 bytes, not UTF-16 units.
  out = Utf16ToUtf8Lossy(wide).substr(0, static_cast<std::size_t>(max_count - 1));
  return static_cast<int>(out.size());
}

int GetWindowTextW(HWND hwnd, std::u16string& out) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto v = view_locked(s, hwnd);
  // The text is never truncated. A window that is gone gives an empty string and 0.
  out = v ? v->name : std::u16string();
  return static_cast<int>(out.size());
}

BOOL SetWindowTextW(HWND hwnd, const std::u16string& text) {
  auto& s = state();
  std::lock_guard lock(s.m);
  Window* w = own_window_locked(s, hwnd);
  if (w == nullptr) return FALSE;
  w->name = text;
  publish_locked(s);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT& out) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto r = screen_rect_locked(s, hwnd);
  if (!r) return FALSE;
  out = *r;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT& out) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto v = view_locked(s, hwnd);
  if (!v) return FALSE;
  // The same frame arithmetic as client_of, applied to any window that can be seen, including
  // other processes'.
  const RECT f = frame_of(v->style);
  out = RECT{0, 0, std::max(0, v->rect.right - v->rect.left - f.left - f.right),
             std::max(0, v->rect.bottom - v->rect.top - f.top - f.bottom)};
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT& pt) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto o = client_origin_locked(s, hwnd);
  if (!o) return FALSE;
  pt = POINT{pt.x - o->x, pt.y - o->y};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT& pt) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto o = client_origin_locked(s, hwnd);
  if (!o) return FALSE;
  pt = POINT{pt.x + o->x, pt.y + o->y};
  return TRUE;
}

// This is the inverse of client_of; the third argument is ignored. A client of {0,0,784,561} with
// WS_OVERLAPPEDWINDOW becomes {-8,-31,792,569}, which is 800 by 600.
BOOL AdjustWindowRect(RECT& rect, LONG style, BOOL) {
  const RECT f = frame_of(style);
  rect = RECT{rect.left - f.left, rect.top - f.top, rect.right + f.right, rect.bottom + f.bottom};
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT& ps) {
  bool erase = false;
  {
    auto& s = state();
    std::lock_guard lock(s.m);
    Window* w = own_window_locked(s, hwnd);
    if (w == nullptr) return 0;
    // Invalid and erase are cleared before WM_ERASEBKGND is sent, so an invalidation made during
    // erasing is kept for the next paint.
    erase = w->erase;
    w->invalid = false;
    w->erase = false;
    ps = PAINTSTRUCT{hwnd, erase, client_of(*w)};
  }
  // The device context of a window is named by the window itself.
  if (erase) ps.fErase = call_window(hwnd, WM_ERASEBKGND, hwnd, 0) == 0;
  return hwnd;
}

BOOL EndPaint(HWND, const PAINTSTRUCT&) { return TRUE; }

// EnumDisplayMonitors lives with the other display calls in display.cpp.

int GetSystemMetrics(int index) {
  // Both sizes come from the rectangle last given to SetMonitorRect.
  auto& s = state();
  std::lock_guard lock(s.m);
  if (index == SM_CXSCREEN) return s.monitor.right - s.monitor.left;
  if (index == SM_CYSCREEN) return s.monitor.bottom - s.monitor.top;
  return 0;
}

// Only GetSystemMetrics reads this rectangle here. Windows already placed do not move.
void SetMonitorRect(const RECT& rect) {
  auto& s = state();
  std::lock_guard lock(s.m);
  s.monitor = rect;
}

}  // namespace pelora::win
